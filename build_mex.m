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
%  with the shared code of support/, Quillet on its own. The help texts and
%  the helpers of toolbox/ are copied beside the MEX files, so that one
%      addpath(outdir)
%  makes Kestrane, Vossiter, Pannock, Quillet, their help and the starmrf_*
%  helpers available.
%
%  MATLAB: the modules use the separate real/imaginary complex API, so they
%  are compiled with -R2017b; the MEX files get MATLAB's own extension
%  (.mexa64, .mexw64, .mexmaci64). Built on Windows (MATLAB or Octave), the
%  modules take the Windows behaviour (status lines prefixed "KST: ", "VSR: ",
%  "PNK: ", the converged line not printed; see README, Conventions).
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
  support = fullfile(root, 'support');
  core = fullfile(root, 'core');
  supportSources = [list_sources(support), list_sources(core)];
  objdir = tempname();
  mkdir(objdir);
  cleanup = onCleanup(@() rmdir(objdir, 's'));
  for i = 1:numel(names)
    name = names{i};
    moddir = fullfile(root, 'modules', name);
    sources = list_sources(moddir);
    if ~strcmp(name, 'Quillet')           % Quillet shares no code with the others
      sources = [sources, supportSources];
    end
    flags = {'-DSTARMRF_REAL_HOST', ['-I' support], ['-I' core], ['-I' moddir]};
    fprintf('build_mex: %s\n', name);
    if isOctave
      % mkoctfile leaves its object files in the working folder: build in a
      % scratch folder so that the source tree stays clean.
      here = pwd();
      cd(objdir);
      try
        % GNU ld: calls inside the module bind to the module's own functions.
        link = {};
        if isunix() && ~ismac()
          link = {'-Wl,-Bsymbolic'};
        end
        mex(flags{:}, link{:}, '-o', fullfile(outdir, [name '.mex']), sources{:});
      catch err
        cd(here);
        rethrow(err);
      end
      cd(here);
    else
      if ispc()
        cxx = 'COMPFLAGS=$COMPFLAGS /std:c++17';
      else
        cxx = 'CXXFLAGS=$CXXFLAGS -std=c++17';
      end
      mex('-R2017b', flags{:}, cxx, '-outdir', outdir, '-output', name, sources{:});
    end
  end
  % Help texts and helpers beside the MEX files.
  copyfile(fullfile(root, 'toolbox', '*.m'), outdir);
end

function files = list_sources(folder)
  found = dir(fullfile(folder, '*.cpp'));
  files = cellfun(@(f) fullfile(folder, f), {found.name}, 'UniformOutput', false);
end
