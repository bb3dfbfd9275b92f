function t = deliver_root_of_square(q)
  % The smallest double t whose square in double is exactly q; empty when there
  % is none.
  r = sqrt(q);
  for t = [deliver_step(r, -1), r, deliver_step(r, 1)]
    if t * t == q
      return;
    end
  end
  t = [];
end
