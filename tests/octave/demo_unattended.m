function demo_unattended(name, setup)
  % Runs demo NAME in a child octave-cli with stdin closed, as a script or a
  % CI job runs it, after the statements setup (putting the function on the
  % path). Fails when it waits for <enter>, when a block fails, when a block
  % is not run, or when the child does not exit 0.
  [~, blocks] = test(name, 'grabdemo');
  [status, out] = system(sprintf(['octave-cli --no-window-system --quiet --no-init-file --no-history ' ...
                                  '--eval "%s demo %s" < /dev/null 2>&1'], strrep(setup, '"', '\"'), name));
  assert(status == 0, 'demo %s with stdin closed exited with %d:\n%s', name, status, out);
  assert(isempty(strfind(out, 'Press <enter>')), 'demo %s waits for <enter>:\n%s', name, out);
  assert(isempty(regexp(out, [name ' example \d+: failed'], 'once')), 'demo %s failed:\n%s', name, out);
  for k = 1:numel(blocks) - 1
    assert(!isempty(strfind(out, sprintf('%s example %d:', name, k))), 'demo %s ran no block %d:\n%s', name, k, out);
  end
end
