function skip_unless_built(varargin)
  % Ends the Octave run with exit code 77 (reported by ctest as skipped) when
  % one of the named modules is not built, with a notice naming it. A module
  % counts as built when its MEX file is on the path (its help .m alone is not).
  for i = 1:numel(varargin)
    if exist(varargin{i}) != 3
      stack = dbstack();
      caller = stack(min(2, numel(stack))).name;
      printf('%s: SKIPPED: %s is not built; this test runs once the module is in the tree\n', caller, varargin{i});
      exit(77);
    end
  end
end
