function status = deliver_run(name)
  % Runs the worked examples of one delivered module in this Octave and prints
  % "NAME: N passed, N failed"; returns 0 when every check passed.
  [passed, failed] = feval(['deliver_' name]);
  printf('%s: %d passed, %d failed\n', name, passed, failed);
  status = double(failed > 0 || passed == 0);
end
