function test_info()
  % The fifth result Info of Kestrane, Vossiter and Pannock in Octave: a 1 x 1
  % struct with logical converged and finite, present only for five results;
  % converged tells the truth where Sweeps < MaxIter does not (a run that
  % needs every sweep allowed, a NaN potential).
  skip_unless_built('Kestrane', 'Vossiter', 'Pannock');
  % A 3 x 3 grid with attractive couplings: loopy, converges after some sweeps.
  [r, c] = ndgrid(1:3, 1:3);
  id = sub2ind([3 3], r, c);
  edges = [reshape(id(:, 1:end-1), [], 1), reshape(id(:, 2:end), [], 1);
           reshape(id(1:end-1, :), [], 1), reshape(id(2:end, :), [], 1)];
  NodePot = [1 2; 1 1; 2 1; 1 1; 1 1; 1 1; 1 3; 1 1; 2 1];
  psi = [2 1; 1 2];
  [starV, starE, edgeIdx, edges] = starmrf_star(edges, 9);
  models = struct('name', {'Kestrane', 'Vossiter', 'Pannock'}, ...
                  'EdgePot', {starmrf_edgepot('Kestrane', psi, edges, edgeIdx), ...
                              complex(starmrf_edgepot('Vossiter', psi, edges, edgeIdx), 0), ...
                              complex(starmrf_edgepot('Pannock', psi, edges, edgeIdx), 0)}, ...
                  'NodePot', {NodePot, complex(NodePot, 0), complex(NodePot, 0)}, ...
                  'fields', {{'converged'; 'sweeps'; 'delta'; 'finite'; 'logZ'}, ...
                             {'converged'; 'sweeps'; 'delta'; 'finite'}, ...
                             {'converged'; 'sweeps'; 'delta'; 'finite'}});
  for k = 1:numel(models)
    M = models(k);
    run = @(maxIter, N) call(M, N, maxIter, 1e-9, starV, starE);

    [out, res, info] = run(1000, M.NodePot);
    assert(isstruct(info) && isequal(size(info), [1 1]), '%s: Info is no 1 x 1 struct', M.name);
    assert(isequal(fieldnames(info), M.fields), '%s: fields %s', M.name, strjoin(fieldnames(info).', ' '));
    assert(islogical(info.converged) && islogical(info.finite), '%s: converged and finite are logical', M.name);
    assert(info.converged && info.finite && info.delta <= 1e-9, '%s', M.name);
    needed = info.sweeps;
    assert(needed > 2 && isequal(needed, res{2}), '%s: %d sweeps', M.name, needed);
    for i = 1:4
      assert(isequal(res{i}, fourResults(M, 1000, starV, starE){i}), '%s: result %d differs with Info', M.name, i);
    end

    % Converged on the last sweep allowed: Sweeps = MaxIter, and still converged.
    [out, res, info] = run(needed, M.NodePot);
    assert(info.converged && info.sweeps == needed, '%s: converged on sweep MaxIter', M.name);
    assert(strcmp(out, sprintf('Converged in %d iterations\n', needed)), '%s: %s', M.name, out);
    [~, ~, info] = run(needed - 1, M.NodePot);
    assert(~info.converged && info.sweeps == needed - 1, '%s', M.name);

    % A NaN potential: the status line says converged (once the NaN has
    % reached every node), Sweeps < MaxIter; Info says otherwise.
    N = M.NodePot;
    N(5, 1) = NaN;
    if ~strcmp(M.name, 'Kestrane')
      N = complex(real(N), imag(N));  % the assignment made it real
    end
    [out, res, info] = run(1000, N);
    assert(strncmp(out, 'Converged in', 12) && res{2} < 1000, '%s: %s', M.name, out);
    assert(~info.converged && ~info.finite && isnan(info.delta), '%s: NaN run', M.name);
    assert(any(isnan(res{1}(:))), '%s', M.name);

    % Six results are one more than a module fills.
    refuses(@() sixResults(M, starV, starE), 'undefined');
  end

  % logZ: exact on a tree (a spanning tree of the grid, edges written either
  % way round, non-symmetric couplings).
  tree = [2 1; 2 3; 1 4; 5 4; 5 6; 4 7; 7 8; 9 8];
  psi = cat(3, [2 1; 0.5 1], [1 3; 1 1], [1 0.2; 2 1], [3 1; 1 1], [1 1; 2 1], [1 2; 1 4], [2 2; 1 1], [1 3; 2 1]);
  [sv, se, ei, tree] = starmrf_star(tree, 9);
  [~, ~, ~, ~, info] = evalc_call('Kestrane', starmrf_edgepot('Kestrane', psi, tree, ei), NodePot, 100, 1e-14, sv, se);
  [~, ~, Z] = starmrf_exact(NodePot, psi, tree);
  assert(abs(info.logZ - log(Z)) < 1e-10, 'tree: logZ %.15g, log Z %.15g', info.logZ, log(Z));
  printf('test_info: passed\n');
end

function [out, res, info] = call(M, N, maxIter, tol, starV, starE)
  res = cell(1, 5);
  if strcmp(M.name, 'Pannock')
    out = evalc('[res{:}] = Pannock(M.EdgePot, N, maxIter, tol, starV, starE);');
  else
    out = evalc('[res{:}] = feval(M.name, M.EdgePot, N, 0, maxIter, tol, starV, starE);');
  end
  info = res{5};
end

function res = fourResults(M, maxIter, starV, starE)
  res = cell(1, 4);
  if strcmp(M.name, 'Pannock')
    evalc('[res{:}] = Pannock(M.EdgePot, M.NodePot, maxIter, 1e-9, starV, starE);');
  else
    evalc('[res{:}] = feval(M.name, M.EdgePot, M.NodePot, 0, maxIter, 1e-9, starV, starE);');
  end
end

function sixResults(M, starV, starE)
  if strcmp(M.name, 'Pannock')
    evalc('[a, b, c, d, e, f] = Pannock(M.EdgePot, M.NodePot, 10, 1e-9, starV, starE);');
  else
    evalc('[a, b, c, d, e, f] = feval(M.name, M.EdgePot, M.NodePot, 0, 10, 1e-9, starV, starE);');
  end
end

function varargout = evalc_call(name, varargin)
  varargout = cell(1, 5);
  evalc('[varargout{:}] = feval(name, varargin{1:2}, 0, varargin{3:end});');
end
