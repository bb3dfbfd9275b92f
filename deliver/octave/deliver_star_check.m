function [passed, failed] = deliver_star_check(passed, failed, name, L, bel, want, what)
  % One star's check: the beliefs finite and within 1e-9 of the wanted ones.
  err = max(abs(bel(:) - want(:)));
  if ~all(isfinite(bel(:)))
    err = Inf;
  end
  [passed, failed] = deliver_check(passed, failed, name, isequal(size(bel), size(want)) && err <= 1e-9, ...
                                   sprintf('star of %d leaves: %s', L, what), ...
                                   sprintf('hub %s (largest error %g)', mat2str(bel(1, :), 6), err));
end
