function test_matlab_syntax()
  % The toolbox is for MATLAB users too, and Octave alone does not notice
  % its own extensions. Scan the code lines (comments and quoted text left
  % out) of the help texts, helpers, examples and build_mex for syntax that
  % only Octave reads.
  root = fullfile(fileparts(mfilename('fullpath')), '..', '..');
  files = [glob(fullfile(root, 'toolbox', '*.m')); glob(fullfile(root, 'examples', '*.m')); ...
           {fullfile(root, 'build_mex.m')}];
  octaveOnly = {'!', '+=', '-=', '*=', '/=', '++', '"', '#', 'printf(', 'print_usage', ...
                'endif', 'endfor', 'endwhile', 'endfunction', 'endswitch', 'end_try_catch', 'unwind_protect'};
  problems = {};
  for f = files.'
    lines = strsplit(fileread(f{1}), "\n");
    for k = 1:numel(lines)
      code = strip_comment_and_quotes(lines{k});
      for t = octaveOnly
        hit = strfind(code, t{1});
        if strcmp(t{1}, 'printf(')
          hit = regexp(code, '(?<![A-Za-z_])printf\(');
        end
        if !isempty(hit)
          problems{end + 1} = sprintf('%s:%d: "%s" in: %s', f{1}, k, t{1}, strtrim(lines{k}));
        end
      end
    end
  end
  assert(isempty(problems), 'Octave-only syntax:\n%s', strjoin(problems, "\n"));
  printf('test_matlab_syntax: %d files clean\n', numel(files));
end

% The line without its comment and with the contents of single-quoted
% strings blanked (a quote after a name, a closing bracket, a dot or another
% quote is a transpose).
function code = strip_comment_and_quotes(line)
  code = '';
  inQuote = false;
  for i = 1:numel(line)
    c = line(i);
    if inQuote
      if c == ''''
        inQuote = false;
      end
      code(end + 1) = ' ';
      continue;
    end
    if c == '%'
      break;
    end
    if c == ''''
      prev = ' ';
      if i > 1
        prev = line(i - 1);
      end
      if !(isletter(prev) || any(prev == '0123456789)]}._'''))
        inQuote = true;
      end
    end
    code(end + 1) = c;
  end
end
