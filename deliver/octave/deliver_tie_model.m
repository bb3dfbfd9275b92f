function [V, S, starV, starE] = deliver_tie_model(i)
  % The graph of tie case i: a cycle of 4 or 5 nodes with the chord 1 - 3, and
  % 2 to 4 states; the star lists as passed (1-based, neighbours ascending).
  V = 4 + mod(i, 2);
  S = 2 + mod(i, 3);
  A = false(V);
  for n = 1:V
    A(n, mod(n, V) + 1) = true;
  end
  A(1, 3) = true;
  A = A | A.';
  starV = 1;
  starE = [];
  for n = 1:V
    starE = [starE, find(A(n, :))];
    starV(end + 1) = numel(starE) + 1;
  end
  starV = int32(starV);
  starE = int32(starE);
end
