function [passed, failed] = deliver_Pannock()
  % Pannock on two nodes joined by one edge whose two slices differ, against
  % the mean-field iteration written out here; a run without sweeps and an
  % input count refused.
  passed = 0; failed = 0; name = 'Pannock';
  [passed, failed] = deliver_check(passed, failed, name, exist('Pannock') == 3, ...
                                   ['loaded as a MEX file: ' which('Pannock')]);
  N = [1, 1+0.25i; 2+0.5i, 1];
  E = cat(3, [2, 1+0.5i; 1, 2], [1.5, 1; 1-0.25i, 1.5]);
  V = int32([1 2 3]);
  S = int32([2 1]);
  tol = 1e-9;
  want = mean_field(N, E, 100, tol);
  text = evalc('[b, s, p, F] = Pannock(E, N, 100, tol, V, S);');
  [passed, failed] = deliver_check(passed, failed, name, deliver_near(b, want.bel), ...
                                   'node beliefs as the mean-field fixed point', mat2str(b));
  [passed, failed] = deliver_check(passed, failed, name, isequal(s, want.sweeps), ...
                                   sprintf('%d sweeps', want.sweeps), mat2str(s));
  [passed, failed] = deliver_check(passed, failed, name, deliver_near(p, want.pair), ...
                                   'slice 1 holds b1(s) b2(t), slice 2 holds b2(s) b1(t)', mat2str(p(:).'));
  [passed, failed] = deliver_check(passed, failed, name, deliver_near(F, want.F, 1e-11), ...
                                   'free energy -U2 - U1 + S1, U2 from the second edge index', mat2str(F));
  [passed, failed] = deliver_check(passed, failed, name, want.converged && ...
                                   strcmp(text, sprintf('Converged in %d iterations\n', want.sweeps)), ...
                                   'status line of a converged run', ['"' text '"']);
  text = evalc('[b, s] = Pannock(E, N, 0, tol, V, S);');
  [passed, failed] = deliver_check(passed, failed, name, isequal(s, 0) && deliver_near(b, N ./ sum(N, 2)), ...
                                   'MaxIter 0: the normalised node potentials, no sweep');
  [passed, failed] = deliver_check(passed, failed, name, ...
                                   strcmp(text, sprintf('Stopped after maxIter = 0 iterations\n')), ...
                                   'status line of a stopped run', ['"' text '"']);
  msg = '';
  try
    Pannock(E, N, 100, tol, V);
  catch err
    msg = err.message;
  end
  [passed, failed] = deliver_check(passed, failed, name, ~isempty(strfind(msg, 'Tellimor requires SIX Inputs')), ...
                                   'five inputs refused', ['"' msg '"']);
end

% Naive mean field on the two-node graph: nodes updated in turn, in place, each
% from the other's current beliefs through the logarithm of its own edge slice;
% converged when (sum |d re|)^2 + (sum |d im|)^2 < tol^2.
function r = mean_field(N, E, maxIter, tol)
  bel = N ./ sum(N, 2);
  sweeps = 0;
  converged = false;
  while maxIter >= 1 && ~converged && sweeps < maxIter
    old = bel;
    for n = 1:2
      nb = 3 - n;  % node n's one entry is edge index n
      for s = 1:2
        B = 0;
        for t = 1:2
          B += bel(nb, t) * log(E(s, t, n));
        end
        bel(n, s) = N(n, s) * exp(B);
      end
      bel(n, :) /= sum(bel(n, :));
    end
    d = bel - old;
    converged = sum(abs(real(d(:))))^2 + sum(abs(imag(d(:))))^2 < tol^2;
    sweeps += 1;
  end
  pair = zeros(2, 2, 2);
  for k = 1:2
    pair(:, :, k) = bel(k, :).' * bel(3 - k, :);
  end
  U1 = sum(bel(:) .* log(N(:)));
  keep = real(bel(:)) + imag(bel(:)) >= 1e-6;
  S1 = sum(bel(keep) .* log(bel(keep)));
  U2 = sum(sum((bel(2, :).' * bel(1, :)) .* log(E(:, :, 2))));
  r = struct('bel', bel, 'sweeps', sweeps, 'converged', converged, 'pair', pair, 'F', -U2 - U1 + S1);
end
