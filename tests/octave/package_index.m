function names = package_index(root)
  % The function names listed in the package INDEX (package/INDEX under
  % root): its lines that begin with a space, one name each.
  lines = strsplit(fileread(fullfile(root, 'package', 'INDEX')), "\n");
  names = strtrim(lines(strncmp(lines, ' ', 1)));
end
