function varargout = Quillet(varargin)
%QUILLET  Quadratic feature expansion of a vector.
%
%  phi = Quillet(x)
%
%  For the n entries of the first column of x (n = size(x, 1)), phi is the
%  L x 1 double column, L = 1 + n + n*(n+1)/2,
%      [1; x(1); ...; x(n); x(1)*x(1); x(1)*x(2); ...; x(1)*x(n);
%       x(2)*x(2); ...; x(n)*x(n)]
%  the constant, the linear terms, then the upper triangle of x*x.' read row
%  by row. In Octave/MATLAB terms, for a column x:
%      M = x * x.';  phi = [1; x; M(tril(true(n)))]
%  Row j of the triangle (1-based) starts at position n + 2 + (j-1)*n - (j-1)*(j-2)/2.
%
%  Input    one full double array. Only its first column is read: a row
%           vector gives n = 1, a matrix is expanded from its first column.
%           Complex input: the real parts are expanded, the imaginary parts
%           ignored. Refused with a message: any other number of inputs;
%           integer, single, logical, char, cell, struct or sparse input; an
%           n x 0 array (rows but no column); a length whose L does not fit
%           in one array. An empty input (0 rows) gives 1.
%  Output   phi, real double, L x 1. Nothing is normalised or sorted; Quillet
%           prints nothing and keeps no state.
%
%  Example:
%      Quillet([2; 3])      % [1; 2; 3; 4; 6; 9]
%      X = randn(50, 3);  Phi = zeros(50, 10);
%      for i = 1:50, Phi(i, :) = Quillet(X(i, :).').'; end   % design matrix
%
%  See also starmrf (the overview), Kestrane.

  % Reached only when the compiled module is not ahead of this file on the path.
  starmrf_not_built('Quillet', [mfilename('fullpath') '.m']);
end
