function coef = starmrf_quillet_demo()
%STARMRF_QUILLET_DEMO  Quillet's quadratic features feeding a least-squares fit.
%
%  coef = starmrf_quillet_demo()
%
%  Draws 200 points x = (x1, x2), y = a quadratic in x plus a little noise,
%  expands every x with Quillet into [1, x1, x2, x1^2, x1*x2, x2^2] and fits
%  the six coefficients by least squares. Prints the true and the fitted
%  coefficients, and returns the fitted ones when an output is asked for.

  rng(5);
  n = 200;
  X = randn(n, 2);
  truth = [1; 2; -1; 0.5; -1.5; 0.25];   % 1, x1, x2, x1^2, x1*x2, x2^2
  Phi = zeros(n, 6);
  for i = 1:n
    Phi(i, :) = Quillet(X(i, :).').';
  end
  y = Phi * truth + 0.01 * randn(n, 1);
  fitted = Phi \ y;
  names = {'1', 'x1', 'x2', 'x1^2', 'x1*x2', 'x2^2'};
  fprintf('%-6s %8s %8s\n', 'term', 'true', 'fitted');
  for k = 1:6
    fprintf('%-6s %8.4f %8.4f\n', names{k}, truth(k), fitted(k));
  end
  fprintf('residual RMS %.4f\n', sqrt(mean((y - Phi * fitted) .^ 2)));
  if nargout > 0                         % no ans printed when not asked for
    coef = fitted;
  end
end
