function test_demo_script()
  % scripts/demo.sh, the main job, in a fresh clone (the files git would
  % give one, without build trees) on a fresh account of a machine that has
  % Octave but none of the test tools: with CMake, make, clang and valgrind
  % hidden from PATH and a HOME where Octave never ran, it builds every
  % module and runs the example, and its output ends with the example's own
  % lines. Then every example of the README runs from that build as it
  % stands there (copied out of README.md, so that the README cannot drift).
  source = canonicalize_file_name(fullfile(fileparts(mfilename('fullpath')), '..', '..'));
  work = tempname();
  mkdir(work);
  cleanup = onCleanup(@() rmdir(work, 's'));
  root = fullfile(work, 'clone');
  [status, out] = system(sprintf(['mkdir -p "%s" && cd "%s" && ' ...
                                  'git ls-files -z --cached --others --exclude-standard | ' ...
                                  'xargs -0 sh -c ''for f; do [ -e "$f" ] && echo "$f"; done'' _ | ' ...
                                  'tar -cf - -T - | tar -C "%s" -xf -'], root, source, root));
  assert(status == 0, 'could not copy the tree: %s', out);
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
  modules = dir(fullfile(root, 'modules'));
  for m = modules([modules.isdir] & cellfun(@(n) n(1) ~= '.', {modules.name})).'
    assert(exist(fullfile(work, 'out', 'mex', [m.name '.mex']), 'file') > 0, 'demo.sh did not build %s', m.name);
    assert(!isempty(strfind(out, ['build_mex: ' m.name])), 'demo.sh printed:\n%s', out);
  end
  assert(exist(fullfile(work, 'out', 'starmrf_denoise.png'), 'file') == 2);

  % The README's examples: every ```octave block (```matlab blocks, the
  % install commands, are shown, not run), each in a child with stdin closed.
  readme = fileread(fullfile(root, 'README.md'));
  blocks = regexp(readme, '```octave\n(.*?)```', 'tokens');
  assert(numel(blocks) >= 3, 'README.md has %d octave blocks', numel(blocks));
  for k = 1:numel(blocks)
    script = fullfile(work, sprintf('readme_example_%d.m', k));
    fid = fopen(script, 'w');
    fprintf(fid, '%s', blocks{k}{1});
    fclose(fid);
    [status, shown] = system(sprintf(['cd "%s" && env -i HOME="%s" PATH="%s" octave-cli --no-window-system --quiet ' ...
                                      '--no-history --eval "addpath(''%s/out/mex''); source(''%s'');" < /dev/null 2>&1'], ...
                                     root, home, bin, work, script));
    assert(status == 0 && isempty(regexp(shown, '(^|\n)error: ', 'once')), 'README example %d failed (%d):\n%s\n%s', k, status, ...
           blocks{k}{1}, shown);
  end
  printf('test_demo_script: passed\n');
end
