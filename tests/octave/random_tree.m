% A random tree on n nodes, its edges in random order and orientation
% (draws from rand and randi: seed them for a repeatable tree).
function E = random_tree(n)
  E = zeros(n - 1, 2);
  for v = 2:n
    E(v - 1, :) = [randi(v - 1), v];
  end
  E = E(randperm(n - 1), :);
  swap = rand(n - 1, 1) < 0.5;
  E(swap, :) = E(swap, [2 1]);
end
