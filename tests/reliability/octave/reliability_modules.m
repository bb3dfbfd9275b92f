function mods = reliability_modules()
  % The rows of tests/reliability/modules.txt, with built = whether the
  % module's MEX file is on the path.
  table = fullfile(fileparts(fileparts(mfilename('fullpath'))), 'modules.txt');
  lines = strsplit(fileread(table), "\n");
  mods = struct('name', {}, 'outputs', {}, 'potentials', {}, 'lookup', {}, 'inputs', {}, ...
                'count', {}, 'potential', {}, 'values', {}, 'optional', {}, 'built', {});
  for i = 1:numel(lines)
    line = lines{i};
    if isempty(regexp(line, '^[A-Za-z]', 'once'))
      continue;
    end
    f = strtrim(strsplit(line, '|'));
    m.name = f{1};
    m.outputs = str2double(f{2});
    m.potentials = f{3};
    m.lookup = strcmp(f{4}, 'yes');
    m.inputs = strsplit(f{5}, ' ');
    m.values = struct();                 % role=value: a front door's own roles
    m.optional = 0;                      % role?=value: a trailing input that may be left out
    for k = find(!cellfun(@isempty, strfind(m.inputs, '=')))
      [role, value] = strtok(m.inputs{k}, '=');
      if role(end) == '?'
        role = role(1:end - 1);
        m.optional += 1;
      end
      m.values.(role) = eval(value(2:end));
      m.inputs{k} = role;
    end
    m.count = f{6};
    m.potential = f{7};
    m.built = exist(m.name, 'file') == 3;
    mods(end + 1) = m;
  end
end
