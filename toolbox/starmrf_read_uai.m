function [NodePot, psi, edges] = starmrf_read_uai(file)
%STARMRF_READ_UAI  A pairwise model from a file in the UAI inference format.
%
%  [NodePot, psi, edges] = starmrf_read_uai(file)
%
%  Reads a MARKOV (or BAYES) network whose factors have one or two variables
%  into the inputs of starmrf_map, starmrf_bp and starmrf_exact: NodePot
%  nNodes x S (S the largest domain; a node with fewer states has potential
%  0 on the states it lacks), psi S x S x m and edges m x 2 (lower node
%  first). Factors over the same node or the same pair are multiplied; a
%  factor of no variable (a constant) is left out. Variables are numbered from
%  1 (the file numbers them from 0). A file ending in .gz is unpacked into a
%  temporary folder first. In a table a scope's last variable changes fastest.
%  Factors of three or more variables are refused: the model is not pairwise.
%
%  Labels written in the UAI solution format (a count, then 0-based states)
%  are read with  v = sscanf(regexprep(fileread(f), '^\s*MAP', ''), '%d'); labels = v(2:end) + 1.
%
%  Example:
%      [NodePot, psi, edges] = starmrf_read_uai('Grids_11.uai');
%      R = starmrf_map(NodePot, psi, edges);
%
%  See also starmrf_map, starmrf_energy.

  if ~ischar(file)
    error('starmrf_read_uai: file must be a file name');
  end
  if numel(file) > 3 && strcmpi(file(end-2:end), '.gz')
    folder = tempname();
    mkdir(folder);
    cleanup = onCleanup(@() remove_folder(folder));
    unpacked = gunzip(file, folder);
    file = unpacked{1};
  end
  [fid, msg] = fopen(file, 'r');
  if fid < 0
    error('starmrf_read_uai: cannot open %s: %s', file, msg);
  end
  text = fread(fid, Inf, '*char')';
  fclose(fid);
  [kind, rest] = strtok(text);
  if ~any(strcmpi(kind, {'MARKOV', 'BAYES'}))
    error('starmrf_read_uai: %s is not a MARKOV or BAYES network in the UAI format', file);
  end
  v = sscanf(rest, '%f');
  bad = @() error('starmrf_read_uai: %s ends early or holds something other than numbers', file);
  if isempty(v)
    bad();
  end
  n = v(1);
  if numel(v) < n + 2
    bad();
  end
  card = v(2:n + 1);
  F = v(n + 2);
  p = n + 3;
  scopes = cell(F, 1);
  for f = 1:F
    if p > numel(v) || p + v(p) > numel(v)
      bad();
    end
    scopes{f} = v(p + 1:p + v(p)) + 1;
    p = p + v(p) + 1;
    if numel(scopes{f}) > 2
      error('starmrf_read_uai: factor %d has %d variables: only pairwise models are read', f, numel(scopes{f}));
    end
  end
  S = max([card; 1]);
  NodePot = double((1:S) <= card);
  two = cellfun(@numel, scopes) == 2;
  pairs = zeros(nnz(two), 2);
  psi = zeros(S, S, nnz(two));
  e = 0;
  for f = 1:F
    if p > numel(v) || p + v(p) > numel(v)
      bad();
    end
    t = v(p + 1:p + v(p));
    p = p + v(p) + 1;
    s = scopes{f};
    if numel(t) ~= prod(card(s))
      error('starmrf_read_uai: factor %d holds %d entries, not %d', f, numel(t), prod(card(s)));
    end
    if numel(s) == 1
      NodePot(s, 1:card(s)) = NodePot(s, 1:card(s)) .* t(:)';
    elseif numel(s) == 2
      e = e + 1;
      T = zeros(S, S);
      T(1:card(s(1)), 1:card(s(2))) = reshape(t, card(s(2)), card(s(1))).';   % last variable fastest
      if s(1) > s(2)
        s = s([2 1]);
        T = T.';
      end
      pairs(e, :) = s';
      psi(:, :, e) = T;
    end
  end
  % Factors over the same pair, multiplied into the first.
  [edges, first, which] = unique(pairs, 'rows', 'first');
  if size(edges, 1) < size(pairs, 1)
    for k = find(accumarray(which, 1)' > 1)
      rows = find(which == k);
      psi(:, :, rows(1)) = prod(psi(:, :, rows), 3);
    end
  end
  [first, order] = sort(first);
  edges = edges(order, :);
  psi = psi(:, :, first);
end

function remove_folder(folder)
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end

%!test
%! % Two variables, a unary and a pairwise table, the last variable fastest.
%! f = [tempname() '.uai'];
%! fid = fopen(f, 'w');
%! fprintf(fid, 'MARKOV\n2\n2 3\n2\n1 0\n2 1 0\n\n2\n 0.5 2\n6\n 1 2 3 4 5 6\n');
%! fclose(fid);
%! [NodePot, psi, edges] = starmrf_read_uai(f);
%! delete(f);
%! assert(edges, [1 2]);
%! assert(NodePot, [0.5 2 0; 1 1 1]);
%! % scope (1, 0): entry (x1, x0) at x1*2 + x0; psi over (node 1, node 2) = (x0, x1)
%! assert(psi, [1 3 5; 2 4 6; 0 0 0]);
