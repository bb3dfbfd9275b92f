function b = deliver_from_logs(logs)
  % Rows of beliefs from their logarithms: exp(logs - the row's largest real
  % part), normalised to sum 1.
  b = exp(logs - max(real(logs), [], 2));
  b = b ./ sum(b, 2);
end
