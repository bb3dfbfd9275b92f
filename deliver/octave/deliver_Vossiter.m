function [passed, failed] = deliver_Vossiter()
  % Vossiter's worked example (two nodes, both edge slices with rows (1, i)
  % and (0, 1), node potentials 1 + 0i), a run without sweeps and an input
  % count refused.
  passed = 0; failed = 0; name = 'Vossiter';
  [passed, failed] = deliver_check(passed, failed, name, exist('Vossiter') == 3, ...
                                   ['loaded as a MEX file: ' which('Vossiter')]);
  E = cat(3, [1 1i; 0 1], [1 1i; 0 1]);
  N = complex(ones(2, 2));
  V = int32([1 2 3]);
  S = int32([2 1]);
  text = evalc('[b, s, m, p] = Vossiter(E, N, 0, 10, 1e-4, V, S);');
  u = 0.6 + 0.2i; v = 0.4 - 0.2i;
  [passed, failed] = deliver_check(passed, failed, name, deliver_near(b, [u v; v u]), ...
                                   'node beliefs (0.6+0.2i, 0.4-0.2i) and (0.4-0.2i, 0.6+0.2i)', mat2str(b));
  [passed, failed] = deliver_check(passed, failed, name, isequal(s, 2), '2 sweeps', mat2str(s));
  [passed, failed] = deliver_check(passed, failed, name, deliver_near(m, [v u; u v]), ...
                                   'messages (0.4-0.2i, 0.6+0.2i) and (0.6+0.2i, 0.4-0.2i)', mat2str(m));
  slice = [0.4-0.2i 0.2+0.4i; 0 0.4-0.2i];
  [passed, failed] = deliver_check(passed, failed, name, deliver_near(p, cat(3, slice, slice)), ...
                                   'both pairwise slices [0.4-0.2i 0.2+0.4i; 0 0.4-0.2i]', mat2str(p(:).'));
  [passed, failed] = deliver_check(passed, failed, name, strcmp(text, sprintf('Converged in 2 iterations\n')), ...
                                   'status line of a converged run', ['"' text '"']);
  text = evalc('[b, s] = Vossiter(E, N, 0, 0, 1e-4, V, S);');
  [passed, failed] = deliver_check(passed, failed, name, isequal(s, 0) && all(b(:) == 0), 'no sweep for MaxIter 0');
  [passed, failed] = deliver_check(passed, failed, name, ...
                                   strcmp(text, sprintf('Stopped after maxIter = 0 iterations\n')), ...
                                   'status line of a stopped run', ['"' text '"']);
  msg = '';
  try
    Vossiter(E, N, 0, 10, 1e-4, V);
  catch err
    msg = err.message;
  end
  [passed, failed] = deliver_check(passed, failed, name, ~isempty(strfind(msg, 'Kestrane requires SEVEN Inputs')), ...
                                   'six inputs refused', ['"' msg '"']);
end
