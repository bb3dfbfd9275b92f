function [NodePot, psi, edges, cards] = read_uai_model(file)
  % A pairwise UAI model as starmrf-run takes it, read here on its own: a
  % scope's last variable changes fastest; unary tables multiply into
  % NodePot, tables on one pair (either order) into one psi per pair in file
  % order; variables of fewer states padded with states of potential 0.
  if numel(file) > 3 && strcmp(file(end-2:end), '.gz')
    plain = [tempname() '.uai'];
    assert(system(sprintf('gzip -dc "%s" > "%s"', file, plain)) == 0);
    cleanup = onCleanup(@() delete(plain));
    file = plain;
  end
  text = fileread(file);
  [kind, rest] = strtok(text);
  assert(any(strcmp(kind, {'MARKOV', 'BAYES'})));
  x = sscanf(rest, '%f');
  at = 1;
  take = @(n) x(at:at + n - 1);
  V = x(at); at = at + 1;
  cards = x(at:at + V - 1).'; at = at + V;
  F = x(at); at = at + 1;
  scopes = cell(F, 1);
  for f = 1:F
    k = x(at); scopes{f} = x(at + 1:at + k).' + 1; at = at + 1 + k;
  end
  S = max(cards);
  NodePot = double((1:S) <= cards.');
  edges = zeros(0, 2);
  psi = zeros(S, S, 0);
  for f = 1:F
    n = x(at); t = x(at + 1:at + n); at = at + 1 + n;
    s = scopes{f};
    if numel(s) == 1
      NodePot(s, 1:cards(s)) = NodePot(s, 1:cards(s)) .* t.';
    elseif numel(s) == 2
      T = reshape(t, cards(s(2)), cards(s(1))).';   % T(xa, xb): xb fastest
      e = find(all(sort(edges, 2) == sort(s), 2));
      if isempty(e)
        edges(end + 1, :) = s;
        e = size(edges, 1);
        psi(:, :, e) = 0;
        psi(1:cards(s(1)), 1:cards(s(2)), e) = 1;
      end
      if isequal(edges(e, :), s)
        psi(1:cards(s(1)), 1:cards(s(2)), e) = psi(1:cards(s(1)), 1:cards(s(2)), e) .* T;
      else
        psi(1:cards(s(2)), 1:cards(s(1)), e) = psi(1:cards(s(2)), 1:cards(s(1)), e) .* T.';
      end
    end
  end
  if isempty(edges)
    psi = zeros(S, S);
  end
end
