% Puts the help text of every module beside its MEX file: Octave reads the
% help of a MEX function from the .m file of the same name in the same folder,
% and pkg install copies the MEX files into the package's architecture folder.
function post_install(desc)
  arch = [__octave_config_info__('canonical_host_type'), '-', __octave_config_info__('api_version')];
  archdir = fullfile(desc.archprefix, arch);
  helpdir = fullfile(desc.dir, 'mexhelp');
  texts = dir(fullfile(helpdir, '*.m'));
  for i = 1:numel(texts)
    [~, name] = fileparts(texts(i).name);
    if exist(fullfile(archdir, [name '.mex']), 'file')
      copyfile(fullfile(helpdir, texts(i).name), archdir);
    end
  end
  rmdir(helpdir, 's');
end
