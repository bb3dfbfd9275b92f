function [passed, failed] = deliver_Pannock(leaves)
  % Pannock on two nodes joined by one edge whose two slices differ, against
  % the mean-field iteration written out here; a run without sweeps, an input
  % count refused, the tie cases, and the stars of the given leaf counts
  % against the mean-field fixed point computed in logarithms.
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
  [passed, failed] = deliver_ties(passed, failed, name, 80, @tie_case, ...
                                  '(OptTol^2 = (sum |d re|)^2 + (sum |d im|)^2) stop as in double');
  for L = leaves
    st = deliver_star(L, true, 2000 + L);
    evalc('b = Pannock(cat(3, st.psi, permute(st.psi, [2 1 3])), st.node, 100, 1e-12, st.starV, st.starE);');
    [passed, failed] = deliver_star_check(passed, failed, name, L, b, mean_field_star(st, 100, 1e-12), ...
                                          'beliefs as the mean-field fixed point');
  end
end

% The first sweep's summed changes eR = sum |d re|, eI = sum |d im| (old being
% the normalised node potentials), with OptTol^2 = eR^2 + eI^2 exactly in
% double, do not converge (the test is eR^2 + eI^2 < OptTol^2); one step above
% they do.
function c = tie_case(i)
  [V, S, sv, se] = deliver_tie_model(i);
  rand('state', 277 + i);
  E = complex(0.5 + rand(S, S, numel(se)), 0.2 * rand(S, S, numel(se)) - 0.1);
  N = complex(0.5 + rand(V, S), 0.2 * rand(V, S) - 0.1);
  b0 = run(E, N, sv, se, 0, 0);
  b1 = run(E, N, sv, se, 1, 0);
  eR = 0;
  eI = 0;
  for n = 1:V
    for s = 1:S
      eR = eR + abs(real(b1(n, s)) - real(b0(n, s)));
      eI = eI + abs(imag(b1(n, s)) - imag(b0(n, s)));
    end
  end
  q = eR * eR + eI * eI;
  tol = deliver_root_of_square(q);
  c.tie = '';
  c.beside = '';
  if isempty(tol)
    return;  % no double squares to q: no tie
  end
  [~, s, text] = run(E, N, sv, se, 10, tol);
  c.tie_ok = s > 1;
  c.tie = deliver_outcome(s, text);
  above = deliver_step(tol, 1);
  if above * above > q
    [~, s, text] = run(E, N, sv, se, 10, above);
    c.beside_ok = s == 1 && strcmp(text, sprintf('Converged in 1 iterations\n'));
    c.beside = deliver_outcome(s, text);
  end
end

function [b, s, text] = run(E, N, sv, se, maxIter, tol)
  text = evalc('[b, s] = Pannock(E, N, maxIter, tol, sv, se);');
end

% Mean field on the star, iterated in logarithms: node n's belief is
%   b_n(s) ∝ exp(log NodePot(n, s) + sum_m sum_t b_m(t) log EdgePot(s, t, k)),
% the largest real part of the exponent taken out before exp; the hub first,
% then the leaves, in place; stopped as the module stops.
function b = mean_field_star(st, maxIter, tol)
  [V, S] = size(st.node);
  L = V - 1;
  lp = log(st.psi);  % lp(x, y, l): hub state x, leaf state y
  b = st.node ./ sum(st.node, 2);
  for sweep = 1:maxIter
    old = b;
    B = sum(sum(lp .* reshape(b(2:end, :).', 1, S, L), 3), 2);  % B(x) = sum_l sum_y b_l(y) lp(x, y, l)
    b(1, :) = deliver_from_logs(log(st.node(1, :)) + B.');
    Bl = reshape(sum(lp .* b(1, :).', 1), S, L);  % Bl(y, l) = sum_x b_hub(x) lp(x, y, l)
    b(2:end, :) = deliver_from_logs(log(st.node(2:end, :)) + Bl.');
    d = b - old;
    if sum(abs(real(d(:))))^2 + sum(abs(imag(d(:))))^2 < tol^2
      break;
    end
  end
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
