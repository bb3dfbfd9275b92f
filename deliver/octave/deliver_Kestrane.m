function [passed, failed] = deliver_Kestrane()
  % Kestrane's worked example (two nodes, both edge slices [2 1; 0 1], node
  % potentials all 1), a run without sweeps and an input count refused.
  passed = 0; failed = 0; name = 'Kestrane';
  [passed, failed] = deliver_check(passed, failed, name, exist('Kestrane') == 3, ...
                                   ['loaded as a MEX file: ' which('Kestrane')]);
  E = cat(3, [2 1; 0 1], [2 1; 0 1]);
  N = ones(2, 2);
  V = int32([1 2 3]);
  S = int32([2 1]);
  text = evalc('[b, s, m, p] = Kestrane(E, N, 0, 10, 1e-4, V, S);');
  [passed, failed] = deliver_check(passed, failed, name, deliver_near(b, [0.75 0.25; 0.5 0.5]), ...
                                   'node beliefs [0.75 0.25; 0.5 0.5]', mat2str(b));
  [passed, failed] = deliver_check(passed, failed, name, isequal(s, 2), '2 sweeps', mat2str(s));
  [passed, failed] = deliver_check(passed, failed, name, deliver_near(m, [0.5 0.5; 0.75 0.25]), ...
                                   'messages [0.5 0.5; 0.75 0.25]', mat2str(m));
  slice = [0.5 0.25; 0 0.25];
  [passed, failed] = deliver_check(passed, failed, name, deliver_near(p, cat(3, slice, slice)), ...
                                   'both pairwise slices [0.5 0.25; 0 0.25]', mat2str(p(:)'));
  [passed, failed] = deliver_check(passed, failed, name, strcmp(text, sprintf('Converged in 2 iterations\n')), ...
                                   'status line of a converged run', ['"' text '"']);
  evalc('[b, s, m, p, info] = Kestrane(E, N, 0, 10, 1e-4, V, S);');
  [passed, failed] = deliver_check(passed, failed, name, isstruct(info) && islogical(info.converged) && ...
                                   info.converged && info.sweeps == 2 && info.delta == 0 && info.finite && ...
                                   abs(info.logZ - log(4)) < 1e-12, ...
                                   'Info: converged in 2 sweeps, delta 0, finite, logZ = log 4', disp(info));
  text = evalc('[b, s] = Kestrane(E, N, 0, 0, 1e-4, V, S);');
  [passed, failed] = deliver_check(passed, failed, name, isequal(s, 0) && all(b(:) == 0), 'no sweep for MaxIter 0');
  [passed, failed] = deliver_check(passed, failed, name, ...
                                   strcmp(text, sprintf('Stopped after maxIter = 0 iterations\n')), ...
                                   'status line of a stopped run', ['"' text '"']);
  msg = '';
  try
    Kestrane(E, N, 0, 10, 1e-4, V);
  catch err
    msg = err.message;
  end
  [passed, failed] = deliver_check(passed, failed, name, ~isempty(strfind(msg, 'Kestrane requires SEVEN Inputs')), ...
                                   'six inputs refused', ['"' msg '"']);
  [passed, failed] = deliver_check(passed, failed, name, isequal(V, int32([1 2 3])) && isequal(S, int32([2 1])), ...
                                   'star lists unchanged');
end
