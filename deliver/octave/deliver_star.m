function st = deliver_star(L, complex_valued, seed)
  % A star: hub 1 joined to leaves 2 .. L + 1, 4 states, potentials with real
  % parts in [0.5, 1.5) (complex ones: imaginary parts in [-0.1, 0.1)).  The
  % hub's run lists the leaves (edge indices 1 .. L), leaf l's run lists the
  % hub (edge index L + l).  psi(:, :, l) is indexed (hub state, leaf state).
  % st.hub is the hub's marginal, which sum-product gives exactly on a tree:
  %   P(hub = x) ∝ NodePot(hub, x) · Π_l Σ_y psi_l(x, y) · NodePot(leaf l, y),
  % formed from the logarithms of the factors, summed.
  S = 4;
  rand('state', seed);
  st.node = 0.5 + rand(L + 1, S);
  st.psi = 0.5 + rand(S, S, L);
  if complex_valued
    st.node = complex(st.node, 0.2 * rand(L + 1, S) - 0.1);
    st.psi = complex(st.psi, 0.2 * rand(S, S, L) - 0.1);
  end
  st.starV = int32([1, L + 1 + (0:L)]);
  st.starE = int32([2:L + 1, ones(1, L)]);
  c = reshape(sum(st.psi .* reshape(st.node(2:end, :).', 1, S, L), 2), S, L);
  st.hub = deliver_from_logs(log(st.node(1, :)) + sum(log(c), 2).');
end
