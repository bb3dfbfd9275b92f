function complex_argument_soak()
  % 20,000 calls of ComplexArgumentProbe on a complex 2 x 2 x 4 array after
  % 10,000 to warm up: resident memory must stay within 1 MiB (Octave's own
  % one-time growth is some 500 kB, see soak.m; a leak of the host's notes on
  % the argument grows it by about 3.5 MB).
  z = complex(reshape(1:16, 2, 2, 4), 0.5);
  rss = zeros(1, 3);
  for block = 1:3
    for k = 1:10000
      ComplexArgumentProbe(z);
    end
    rss(block) = vmrss_kb();
  end
  printf('complex argument soak: VmRSS %d kB before, %d kB after (%+d kB)\n', rss(1), rss(3), rss(3) - rss(1));
  assert(rss(3) - rss(1) <= 1024, 'resident memory grew by %d kB', rss(3) - rss(1));
end

function kb = vmrss_kb()
  kb = str2double(regexp(fileread('/proc/self/status'), 'VmRSS:\s*(\d+)', 'tokens', 'once'){1});
end
