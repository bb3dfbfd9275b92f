function test_demo_script()
  % scripts/demo.sh, the main job, as on a fresh account of a machine that
  % has Octave but none of the test tools: with CMake, make, clang and
  % valgrind hidden from PATH and a HOME where Octave never ran, it builds
  % and runs the example, and its output ends with the example's own lines.
  root = canonicalize_file_name(fullfile(fileparts(mfilename('fullpath')), '..', '..'));
  work = tempname();
  mkdir(work);
  cleanup = onCleanup(@() rmdir(work, 's'));
  bin = fullfile(work, 'bin');
  home = fullfile(work, 'home');
  mkdir(home);
  [status, out] = system(sprintf([ ...
    'mkdir -p "%s" && for f in /usr/local/bin/* /usr/bin/*; do b=${f##*/}; ' ...
    'case "$b" in cmake|ctest|cpack|make|gmake|clang*|valgrind*) continue;; esac; ' ...
    '[ -e "%s/$b" ] || ln -s "$f" "%s/$b"; done'], bin, bin, bin));
  assert(status == 0, 'could not make the PATH: %s', out);

  [status, out] = system(sprintf('env -i HOME="%s" PATH="%s" bash "%s/scripts/demo.sh" "%s/out" 2>&1', ...
                                 home, bin, root, work));
  assert(status == 0, 'demo.sh failed (%d):\n%s', status, out);
  lines = strsplit(strtrim(out), "\n");
  assert(numel(lines) >= 4, 'demo.sh printed:\n%s', out);
  assert(strcmp(lines{end - 3}, 'Converged in 22 iterations'), 'demo.sh printed:\n%s', out);
  assert(strncmp(lines{end - 1}, 'pixel error rate: noisy 10.00 %, restored', 41), 'demo.sh printed:\n%s', out);
  assert(strcmp(lines{end}, sprintf('wrote %s/out/starmrf_denoise.png (clean | noisy | restored)', work)), ...
         'demo.sh does not end with the example''s lines:\n%s', out);
  assert(isempty(strfind(out, 'execution_exception')), 'demo.sh printed:\n%s', out);
  assert(exist(fullfile(work, 'out', 'mex', 'Kestrane.mex'), 'file') > 0);
  assert(exist(fullfile(work, 'out', 'starmrf_denoise.png'), 'file') == 2);
  printf('test_demo_script: passed\n');
end
