function test_quillet()
  % Quillet in Octave: the table of cases shared with tests/quillet_test.cpp,
  % then the input-count refusals.
  here = fileparts(mfilename('fullpath'));
  cases = read_cases(fullfile(here, '..', 'quillet_cases.txt'));
  assert(!isempty(cases), 'tests/quillet_cases.txt not found or empty');
  for c = 1:numel(cases)
    run_case(cases{c});
  end

  for args = {{}, {[2; 3], [2; 3]}}
    try
      Quillet(args{1}{:});
      error('no error for %d inputs', numel(args{1}));
    catch err
      assert(!isempty(strfind(err.message, 'Quillet requires exactly ONE input')), err.message);
    end
  end
  printf('test_quillet: %d table cases and 2 input-count cases passed\n', numel(cases));
end

function run_case(c)
  x = make_input(c);
  x_before = x;
  if strncmp(c.expected, 'error:', 6)
    want = strtrim(c.expected(7:end));
    try
      y = Quillet(x);
      error('case %s: no error, expected "%s"', c.name, want);
    catch err
      assert(!isempty(strfind(err.message, want)), ...
             'case %s: message "%s" lacks "%s"', c.name, err.message, want);
    end
    return;
  end
  if strcmp(c.expected, 'oracle')
    v = c.data(1:c.dims(1));
    v = v(:);
    M = v * v.';
    % M(tril(...)) walks column j from row j down: x_k·x_j for k >= j, which
    % is row j of the upper triangle read left to right.
    want = [1; v; M(tril(true(numel(v))))];
  else
    want = str2num(c.expected)(:);
  end
  if c.nargout == 0
    Quillet(x);      % no output requested: the result still lands in ans
    y = ans;
  else
    y = Quillet(x);
  end
  assert(isa(y, 'double') && isreal(y), 'case %s: not a real double', c.name);
  assert(isequal(size(y), [numel(want), 1]), 'case %s: size %s', c.name, mat2str(size(y)));
  assert(isequal(y, want), 'case %s: values differ', c.name);
  assert(isequal(x, x_before), 'case %s: input changed', c.name);
end

function x = make_input(c)
  d = c.data;
  dims = c.dims;
  switch c.cls
    case 'double'
      x = zeros(dims);
      x(:) = d;
    case 'complex'
      h = numel(d) / 2;
      x = complex(reshape(d(1:h), dims), reshape(d(h+1:end), dims));
    case 'sparse'
      x = sparse(reshape(d, dims));
    case {'int32', 'int8', 'uint16', 'single', 'logical'}
      x = cast(reshape(d, dims), c.cls);
    case 'char'
      x = char(reshape(d, dims));
    case 'cell'
      x = cell(dims);
    case 'struct'
      x = repmat(struct('a', 1), dims);
    otherwise
      error('unknown class in case table: %s', c.cls);
  end
end

function cases = read_cases(path)
  fid = fopen(path, 'r');
  assert(fid >= 0, ['cannot open ' path]);
  cases = {};
  while true
    line = fgetl(fid);
    if !ischar(line), break; end
    line = strtrim(line);
    if isempty(line) || line(1) == '#', continue; end
    f = strtrim(strsplit(line, '|'));
    assert(numel(f) == 6, ['bad case line: ' line]);
    c.name = f{1};
    c.nargout = str2double(f{2});
    c.cls = f{3};
    c.dims = str2double(strsplit(f{4}, 'x'));
    if strcmp(f{5}, '-')
      c.data = [];
    else
      c.data = str2num(f{5});
    end
    c.expected = f{6};
    cases{end+1} = c;
  end
  fclose(fid);
end
