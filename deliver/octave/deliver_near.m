function ok = deliver_near(got, want, tol)
  % Same shape, and every element within tol of the wanted one.
  if nargin < 3
    tol = 1e-12;
  end
  ok = isequal(size(got), size(want)) && all(abs(got(:) - want(:)) <= tol);
end
