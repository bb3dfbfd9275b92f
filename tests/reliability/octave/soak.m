function soak(calls)
  % calls calls of every built module in this one process, cycling through
  % its bad-input matrix (valid and invalid inputs mixed), after as many to
  % warm up; prints the resident memory before and after and fails when it
  % grew by more than 1 MiB.  Octave's heap grows once by some 500 kB of its
  % own within the first 20,000 calls of any function; a leak of 150 bytes a
  % call (what Octave lost per complex argument, see support/gateway.cpp)
  % shows as 1.5 MB in 10,000 calls.
  if nargin < 1
    calls = 10000;
  end
  limit_kb = 1024;
  mods = reliability_modules();
  grown = false;
  for mod = mods
    if ~mod.built
      printf('soak: %s is not built yet, skipped\n', mod.name);
      continue;
    end
    cases = bad_input_cases(mod);
    rss = zeros(1, 2);
    refused = 0;
    for block = 1:2
      refused = 0;
      for k = 1:calls
        c = cases(mod_index(k, numel(cases)));
        refused += ~call_module(mod.name, c.args, c.nout);
      end
      rss(block) = vmrss_kb();
    end
    before = rss(1);
    after = rss(2);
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
