function soak(calls)
  % calls calls of every built module in this one process, cycling through
  % its bad-input matrix (valid and invalid inputs mixed), after a warm-up of
  % a tenth as many; prints the resident memory before and after and fails
  % when it grew by more than 256 kB (a leak of 256 bytes a call shows as
  % about 500 kB: freed heap is reused first).
  if nargin < 1
    calls = 10000;
  end
  limit_kb = 256;
  mods = reliability_modules();
  grown = false;
  for mod = mods
    if ~mod.built
      printf('soak: %s is not built yet, skipped\n', mod.name);
      continue;
    end
    cases = bad_input_cases(mod);
    run = @(k) call_module(mod.name, cases(mod_index(k, numel(cases))).args, cases(mod_index(k, numel(cases))).nout);
    for k = 1:ceil(calls / 10)
      run(k);
    end
    before = vmrss_kb();
    refused = 0;
    for k = 1:calls
      refused += ~run(k);
    end
    after = vmrss_kb();
    printf('soak: %s, %d calls (%d refused): VmRSS %d kB before, %d kB after (%+d kB)\n', mod.name, calls, ...
           refused, before, after, after - before);
    grown = grown || after - before > limit_kb;
  end
  if grown
    error('soak: resident memory grew by more than %d kB', limit_kb);
  end
end

function i = mod_index(k, n)
  i = mod(k - 1, n) + 1;
end

function kb = vmrss_kb()
  status = fileread('/proc/self/status');
  kb = str2double(regexp(status, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1});
end
