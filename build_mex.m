function outdir = build_mex(outdir, names)
%BUILD_MEX  Build the starmrf modules with the host's own mex command.
%
%  build_mex                 builds every module into <this folder>/build/mex
%  build_mex(outdir)         builds into outdir (created when missing)
%  build_mex(outdir, names)  builds only the modules named in the cell array
%                            names (or the one module of a char name)
%  outdir = build_mex(...)   returns the folder
%
%  Works in GNU Octave (whose mex wraps mkoctfile --mex; needs the Octave
%  development files, Debian package liboctave-dev) and in MATLAB (mex with a
%  C++17 compiler set up by "mex -setup C++"). Every folder modules/<Name>/
%  that holds C++ sources is one module; the inference modules are compiled
%  with the inference core of core/ and the host code of support/, Quillet
%  on its own. The help texts and
%  the helpers of toolbox/ are copied beside the MEX files, so that one
%      addpath(outdir)
%  makes Kestrane, Vossiter, Pannock, Quillet, their help and the starmrf_*
%  helpers available.
%
%  MATLAB: the modules use the separate real/imaginary complex API, so they
%  are compiled with -R2017b; the MEX files get MATLAB's own extension
%  (.mexa64, .mexw64, .mexmaci64). Built on Windows (MATLAB or Octave), the
%  modules take the Windows behaviour (status lines prefixed "KST: ", "VSR: ",
%  "PNK: ", the converged line not printed; see docs/reference.md, Conventions).
%  Octave: the MEX files are <Name>.mex.
%
%  See also Kestrane, Vossiter, Pannock, Quillet.

  root = fileparts(mfilename('fullpath'));
  if nargin < 1 || isempty(outdir)
    outdir = fullfile(root, 'build', 'mex');
  end
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end
  listing = dir(fullfile(root, 'modules'));
  available = {};
  for i = 1:numel(listing)
    d = listing(i);
    if d.isdir && d.name(1) ~= '.' && ~isempty(dir(fullfile(root, 'modules', d.name, '*.cpp')))
      available{end + 1} = d.name;
    end
  end
  if nargin < 2
    names = available;
  elseif ischar(names) && (isrow(names) || isempty(names))
    names = {names};                       % one module, named by a char row
  elseif ~iscellstr(names)
    error('build_mex: names must be a module name or a cell array of module names, e.g. {''Kestrane'', ''Quillet''}');
  end
  missing = setdiff(names, available);
  if ~isempty(missing)
    error('build_mex: no sources for module(s) %s in %s', strjoin(missing, ', '), fullfile(root, 'modules'));
  end

  isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  core = fullfile(root, 'core');
  support = fullfile(root, 'support');
  supportSources = [list_sources(core), list_sources(support)];
  objdir = tempname();
  mkdir(objdir);
  cleanup = onCleanup(@() rmdir(objdir, 's'));
  commands = cell(1, numel(names));
  for i = 1:numel(names)
    name = names{i};
    moddir = fullfile(root, 'modules', name);
    sources = list_sources(moddir);
    if ~strcmp(name, 'Quillet')           % Quillet shares no code with the others
      sources = [sources, supportSources];
    end
    flags = {'-DSTARMRF_REAL_HOST', ['-I' core], ['-I' support], ['-I' moddir]};
    if isOctave
      % GNU ld: calls inside the module bind to the module's own functions.
      link = {};
      if isunix() && ~ismac()
        link = {'-Wl,-Bsymbolic'};
      end
      commands{i} = [{'--mex'}, flags, link, {'-o', fullfile(outdir, [name '.mex'])}, sources];
    else
      fprintf('build_mex: %s\n', name);
      if ispc()
        cxx = 'COMPFLAGS=$COMPFLAGS /std:c++17';
      else
        cxx = 'CXXFLAGS=$CXXFLAGS -std=c++17';
      end
      mex('-R2017b', flags{:}, cxx, '-outdir', outdir, '-output', name, sources{:});
    end
  end
  if isOctave
    build_octave(names, commands, objdir);
  end
  % Help texts and helpers beside the MEX files.
  copyfile(fullfile(root, 'toolbox', '*.m'), outdir);
end

% One mkoctfile run per module, each in a scratch folder of its own (mkoctfile
% leaves its object files in the working folder, and the source tree stays
% clean). On Unix the runs go side by side, so that the build takes as long as
% its largest module; elsewhere one after another.
function build_octave(names, commands, objdir)
  mkoctfile = fullfile(__octave_config_info__('bindir'), 'mkoctfile');
  for i = 1:numel(names)
    fprintf('build_mex: %s\n', names{i});
    mkdir(fullfile(objdir, names{i}));
  end
  quote = @(args) strjoin(cellfun(@(a) ['"' a '"'], args, 'UniformOutput', false), ' ');
  if ~isunix()
    for i = 1:numel(names)
      here = pwd();
      cd(fullfile(objdir, names{i}));
      try
        mkoctfile(commands{i}{:});
      catch err
        cd(here);
        rethrow(err);
      end
      cd(here);
    end
    return;
  end
  script = '';
  for i = 1:numel(names)
    dir_i = fullfile(objdir, names{i});
    script = [script sprintf('(cd "%s" && "%s" %s > "%s/log" 2>&1; echo $? > "%s/status") &\n', ...
                             dir_i, mkoctfile, quote(commands{i}), dir_i, dir_i)];
  end
  system([script 'wait']);
  failed = {};
  for i = 1:numel(names)
    dir_i = fullfile(objdir, names{i});
    out = fileread(fullfile(dir_i, 'log'));
    if ~isempty(out)
      fprintf('%s', out);
    end
    status = str2double(fileread(fullfile(dir_i, 'status')));
    if status ~= 0
      failed{end + 1} = names{i};
    end
  end
  if ~isempty(failed)
    error('build_mex: building %s failed (the compiler''s messages are above)', strjoin(failed, ', '));
  end
end

function files = list_sources(folder)
  found = dir(fullfile(folder, '*.cpp'));
  files = cellfun(@(f) fullfile(folder, f), {found.name}, 'UniformOutput', false);
end
