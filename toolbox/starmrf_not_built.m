function starmrf_not_built(name, helpFile)
%STARMRF_NOT_BUILT  The error of a module's help file when it runs instead of the module.
%
%  starmrf_not_built(name, helpFile)
%
%  The help file NAME.m of a module is found when the folder that holds it
%  comes first on the path and has no MEX file NAME beside it. This ends the
%  call with "NAME is not built: ..." when no folder of the path holds the
%  MEX file, or, when one does, names that folder: the MEX file is then built
%  but hidden behind the help file.

  mexFile = [name '.' mexext()];
  folders = strsplit(path(), pathsep());
  for i = 1:numel(folders)
    if exist(fullfile(folders{i}, mexFile), 'file')
      error([name ':notBuilt'], ...
            ['%s is built in %s, but the help file %s comes ahead of it on the path: ' ...
             'addpath(''%s'') puts the module first'], name, folders{i}, helpFile, folders{i});
    end
  end
  error([name ':notBuilt'], ...
        '%s is not built: run scripts/build.sh or build_mex, then add the output folder to the path', name);
end
