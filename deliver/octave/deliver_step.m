function y = deliver_step(x, direction)
  % The double next to x > 0: below it for direction -1, above it for +1.
  if direction > 0
    y = x + eps(x);
  else
    y = x - eps(x);
    if y + eps(y) < x
      y = y + eps(y);
    end
  end
end
