function [passed, failed] = deliver_Vossiter(leaves)
  % Vossiter's worked example (two nodes, both edge slices with rows (1, i)
  % and (0, 1), node potentials 1 + 0i), a run without sweeps, an input count
  % refused, the tie cases, and the stars of the given leaf counts against
  % their closed form.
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
  [passed, failed] = deliver_ties(passed, failed, name, 80, @tie_case, ...
                                  '(OptTol^2 = max |new - old|^2) converge as in double');
  [passed, failed] = deliver_wide_rows(passed, failed, name, @Vossiter, true);
  % A product near 1 before EdgePot 1e300: |Z|^2 of the normaliser must not overflow.
  evalc('[b, s, m] = Vossiter(complex(1e300 * ones(2, 2, 2)), complex(1e-150 * ones(2, 2)), 0, 5, 1e-4, V, S);');
  [passed, failed] = deliver_check(passed, failed, name, deliver_near(b, 0.5 * ones(2)) && deliver_near(m, 0.5 * ones(2)), ...
                                   'NodePot 1e-150, EdgePot 1e300: beliefs and messages [0.5 0.5]', mat2str(b));
  for L = leaves
    st = deliver_star(L, true, 1000 + L);
    evalc('b = Vossiter(cat(3, st.psi, st.psi), st.node, 0, 10, 1e-10, st.starV, st.starE);');
    [passed, failed] = deliver_star_check(passed, failed, name, L, b(1, :), st.hub, 'hub belief as the closed form');
  end
end

% OptTol^2 = max |new - old|^2 of the first sweep (old being the raw node
% potentials), exactly in double, converges in that sweep; one step below it
% does not.
function c = tie_case(i)
  [V, S, sv, se] = deliver_tie_model(i);
  rand('state', 177 + i);
  E = complex(0.5 + rand(S, S, numel(se)), 0.2 * rand(S, S, numel(se)) - 0.1);
  N = complex(0.5 + rand(V, S), 0.2 * rand(V, S) - 0.1);
  b = run(E, N, sv, se, 1, 0);
  dr = real(b(:)) - real(N(:));
  di = imag(b(:)) - imag(N(:));
  q = max(dr .* dr + di .* di);
  tol = deliver_root_of_square(q);
  c.tie = '';
  c.beside = '';
  if isempty(tol)
    return;  % no double squares to q: no tie
  end
  [~, s, text] = run(E, N, sv, se, 10, tol);
  c.tie_ok = s == 1 && strcmp(text, sprintf('Converged in 1 iterations\n'));
  c.tie = deliver_outcome(s, text);
  below = deliver_step(tol, -1);
  if below * below < q
    [~, s, text] = run(E, N, sv, se, 10, below);
    c.beside_ok = s > 1;
    c.beside = deliver_outcome(s, text);
  end
end

function [b, s, text] = run(E, N, sv, se, maxIter, tol)
  text = evalc('[b, s] = Vossiter(E, N, 0, maxIter, tol, sv, se);');
end
