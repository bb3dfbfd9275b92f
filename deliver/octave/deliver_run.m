function status = deliver_run(name, leaves)
  % Runs the worked examples of one delivered module in this Octave, which
  % must be a 32-bit one, with stars of the given leaf counts (default 30,
  % 2,000 and 20,000), and prints "NAME: N passed, N failed"; returns 0 when
  % every check passed.
  if nargin < 2
    leaves = [30 2000 20000];
  end
  [arch, maxsize] = computer();
  [passed, failed] = deliver_check(0, 0, name, maxsize < 2^32, ['a 32-bit Octave ' version() ', ' arch]);
  [p, f] = feval(['deliver_' name], leaves);
  passed += p;
  failed += f;
  printf('%s: %d passed, %d failed\n', name, passed, failed);
  status = double(failed > 0 || passed < 2);
end
