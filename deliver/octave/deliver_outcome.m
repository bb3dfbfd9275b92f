function s = deliver_outcome(sweeps, text)
  % What a run gave, for the messages of the tie cases.
  s = sprintf('%d sweeps, "%s"', sweeps, strtrim(text));
end
