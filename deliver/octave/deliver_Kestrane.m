function [passed, failed] = deliver_Kestrane(leaves)
  % Kestrane's worked example (two nodes, both edge slices [2 1; 0 1], node
  % potentials all 1), a run without sweeps, an input count refused, the tie
  % cases, and the stars of the given leaf counts against their closed form.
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
  [passed, failed] = deliver_ties(passed, failed, name, 40, @tie_case, '(OptTol = max |new - old|) converge as in double');
  [passed, failed] = deliver_wide_rows(passed, failed, name, @Kestrane, false);
  for L = leaves
    st = deliver_star(L, false, 1000 + L);
    evalc('b = Kestrane(cat(3, st.psi, st.psi), st.node, 0, 10, 1e-10, st.starV, st.starE);');
    [passed, failed] = deliver_star_check(passed, failed, name, L, b(1, :), st.hub, 'hub belief as the closed form');
  end
end

% OptTol = max |new - old| of the first sweep (old being the raw node
% potentials) converges in that sweep; one step below it does not.
function c = tie_case(i)
  [V, S, sv, se] = deliver_tie_model(i);
  rand('state', 77 + i);
  E = 0.5 + rand(S, S, numel(se));
  N = 0.5 + rand(V, S);
  b = run(E, N, sv, se, 1, 0);
  tol = max(abs(b(:) - N(:)));
  [~, s, text] = run(E, N, sv, se, 10, tol);
  c.tie_ok = s == 1 && strcmp(text, sprintf('Converged in 1 iterations\n'));
  c.tie = deliver_outcome(s, text);
  [~, s, text] = run(E, N, sv, se, 10, deliver_step(tol, -1));
  c.beside_ok = s > 1;
  c.beside = deliver_outcome(s, text);
end

function [b, s, text] = run(E, N, sv, se, maxIter, tol)
  text = evalc('[b, s] = Kestrane(E, N, 0, maxIter, tol, sv, se);');
end
