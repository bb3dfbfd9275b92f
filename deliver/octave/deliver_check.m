function [passed, failed] = deliver_check(passed, failed, name, ok, what, detail)
  % One check of a host run: prints "ok" or "FAIL" with what was checked and
  % adds it to the counts.
  if ok
    passed += 1;
    printf('ok   %s: %s\n', name, what);
  else
    failed += 1;
    if nargin < 6
      detail = '';
    end
    printf('FAIL %s: %s %s\n', name, what, detail);
  end
end
