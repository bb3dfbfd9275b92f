function [passed, failed] = deliver_ties(passed, failed, name, count, tie_case, what)
  % Tie cases: for each i = 1 .. count, tie_case(i) runs the model of case i
  % with OptTol equal to the first sweep's change (as computed in double) and
  % one step beside it, and returns c.tie_ok, c.tie (what the run at the tie
  % gave; empty: the model has no tie), c.beside_ok and c.beside (empty: no
  % run beside).  One check for them all.
  ties = [0 0];
  beside = [0 0];
  first = '';
  for i = 1:count
    c = tie_case(i);
    if isempty(c.tie)
      continue;
    end
    ties += [1, c.tie_ok];
    if ~c.tie_ok && isempty(first)
      first = sprintf('model %d: at the tie %s', i, c.tie);
    end
    if ~isempty(c.beside)
      beside += [1, c.beside_ok];
      if ~c.beside_ok && isempty(first)
        first = sprintf('model %d: one step beside the tie %s', i, c.beside);
      end
    end
  end
  [passed, failed] = deliver_check(passed, failed, name, ties(1) >= 20 && ties(2) == ties(1) && beside(2) == beside(1), ...
                                   sprintf('%d of %d tie cases %s, %d of %d one step beside', ties(2), ties(1), what, ...
                                           beside(2), beside(1)), first);
end
