function opts = starmrf_options(caller, varargin)
%STARMRF_OPTIONS  The name/value options of starmrf_bp and starmrf_meanfield.
%
%  opts = starmrf_options(caller, name, value, ...)
%
%  Reads the name/value pairs given to the front door caller ('starmrf_bp'
%  or 'starmrf_meanfield') into a struct with one field per option that the
%  front door takes, holding the value given or the default. Names are
%  matched without regard to case; the fields carry the names as listed here.
%
%    name      default  front doors                    value
%    MaxIter   100      starmrf_bp, starmrf_meanfield  the sweep limit: a whole number >= 0
%    OptTol    1e-6     starmrf_bp, starmrf_meanfield  the convergence tolerance: a real number >= 0
%    Damping   0        starmrf_bp                     alpha in [0, 1): each new message becomes
%                                                      the normalised (1-alpha)*new + alpha*old;
%                                                      converged when the change is within
%                                                      (1-alpha)*OptTol (help starmrf_bp)
%    Maximize  false    starmrf_bp                     true or false (or 1, 0): max-product, MAP labels
%    Messages  []       starmrf_bp                     [] or the messages of an earlier run (2m x nStates,
%                                                      as R.messages): start from them
%    Threads   0        starmrf_bp                     a whole number >= 0: threads for the sweeps
%                                                      (0: the STARMRF_THREADS setting or every core)
%    History   false    starmrf_meanfield              true or false (or 1, 0): R.history.delta holds the
%                                                      change of every sweep (costs sweeps^2/2 sweeps)
%    Verbose   0        starmrf_bp                     a whole number >= 0 (true: 1, false: 0): a progress
%                                                      line every Verbose sweeps and a closing line (0: quiet)
%    Schedule  'parallel'  starmrf_bp                  'parallel', 'sequential' or 'residual' (any
%                                                      case): the order in which messages are sent
%    Pairwise  true     starmrf_bp                     true or false (or 1, 0): false leaves R.pairwise
%                                                      out and does none of its work (R.logZ is then NaN)
%    PsiForm   'table'  starmrf_bp                     'table', 'auto' (any case), {'potts', w},
%                                                      {'trunclinear', w, t} or {'truncquad', w, t}:
%                                                      messages of a shared psi of these forms in O(nStates)
%    Precision 'double' starmrf_bp                     'double' or 'single' (any case): the type the
%                                                      messages and beliefs are held and formed in
%
%  A switch (Maximize, History, Verbose, Pairwise) takes true and false as well as 1 and 0;
%  every number may be of any numeric class (int32(50) serves as 50).
%
%  starmrf_map (and, where marked, starmrf_energy) takes
%    MaxIter   500      the iteration limit
%    GapTol    1e-6     converged when energy - bound <= GapTol*|energy|
%    BoundTol  1e-9     ... or when the bound rose by <= BoundTol*max(1, |bound|) over
%                       10 iterations while the labels stayed the same
%    Method    'trws'   'trws', 'bp' (damped max-product) or 'icm'
%    Labels    []       start labels (one state number per node)
%    Messages  []       R.messages of an earlier run on the same model
%    Damping   0.5      Method 'bp': the damping of max-product
%    Threads   1        threads for the passes (0: the STARMRF_THREADS setting or every core)
%    Verbose   0        a line every Verbose iterations
%    Energies  false    (also starmrf_energy) NodePot and psi are costs, not potentials
%    Pairwise  'auto'   (also starmrf_energy) 'auto', 'general', {'potts', w},
%                       {'trunclinear', w, t}, {'truncquad', w, t}
%
%  Refused with a message naming the option: a name that is not text, an
%  unknown name (or one the front door does not take; a name within two
%  letters of an option, or a part of one, gets "did you mean 'Name'?"),
%  a name without a value, a value that is not as listed. The last pair
%  given for a name wins.
%
%  Example:
%      opts = starmrf_options('starmrf_bp', 'maxiter', 50)
%      % opts.MaxIter = 50, opts.OptTol = 1e-6
%
%  See also starmrf_bp, starmrf_meanfield.

  % The one table of options: name, default, check (returns '' when the
  % value is acceptable, else what the value must be), front doors.
  both = {'starmrf_bp', 'starmrf_meanfield'};
  bp = {'starmrf_bp'};
  map = {'starmrf_map'};
  table = {
    'MaxIter',  100,   @check_count,     both
    'OptTol',   1e-6,  @check_tolerance, both
    'Damping',  0,     @check_damping,   bp
    'Maximize', false, @check_flag,      bp
    'Messages', [],    @check_messages,  bp
    'Threads',  0,     @check_count,     bp
    'Verbose',  0,     @check_level,     bp
    'History',  false, @check_flag,      {'starmrf_meanfield'}
    'Schedule', 'parallel', @check_schedule, bp
    'Pairwise', true,  @check_flag,      bp
    'PsiForm',  'table', @check_psiform, bp
    'Precision', 'double', @check_precision, bp
    % starmrf_map and starmrf_energy
    'MaxIter',  500,       @check_count,     map
    'GapTol',   1e-6,      @check_tolerance, map
    'BoundTol', 1e-9,      @check_tolerance, map
    'Method',   'trws',    @check_method,    map
    'Labels',   [],        @check_labels,    map
    'Messages', [],        @check_messages,  map
    'Damping',  0.5,       @check_damping,   map
    'Threads',  1,         @check_count,     map
    'Verbose',  0,         @check_level,     map
    'Energies', false,     @check_flag,      [map, {'starmrf_energy'}]
    'Pairwise', 'auto',    @check_pairwise,  [map, {'starmrf_energy'}]
  };

  everyRow = table;
  taken = false(size(table, 1), 1);
  for i = 1:size(table, 1)
    taken(i) = any(strcmp(caller, table{i, 4}));
  end
  table = table(taken, :);
  opts = struct();
  for i = 1:size(table, 1)
    opts.(table{i, 1}) = table{i, 2};
  end

  if mod(numel(varargin), 2) ~= 0
    error('%s: options come in name/value pairs; ''%s'' has no value', caller, describe(varargin{end}));
  end
  for k = 1:2:numel(varargin)
    name = varargin{k};
    if isa(name, 'string')
      name = char(name);                     % MATLAB's "MaxIter" strings
    end
    if ~ischar(name) || ~(isrow(name) || isempty(name))
      error('%s: option names are text, not %s', caller, describe_class(name));
    end
    row = find(strcmpi(name, table(:, 1)));
    if isempty(row)
      other = find(strcmpi(name, everyRow(:, 1)));
      if ~isempty(other)
        takers = unique([everyRow{other, 4}], 'stable');
        verb = 'take';
        if numel(takers) == 1
          verb = 'takes';
        end
        hint = sprintf(' (%s %s it, %s does not)', strjoin(takers, ', '), verb, caller);
      else
        hint = suggestion(name, table(:, 1));
      end
      error('%s: unknown option ''%s''%s (options: %s)', caller, name, hint, strjoin(table(:, 1).', ', '));
    end
    value = varargin{k + 1};
    problem = table{row, 3}(value);
    if ~isempty(problem)
      error('%s: option %s must be %s', caller, table{row, 1}, problem);
    end
    if islogical(table{row, 2})
      opts.(table{row, 1}) = logical(value);
    elseif ischar(table{row, 2})
      opts.(table{row, 1}) = lower(value);
    elseif isempty(value)
      opts.(table{row, 1}) = [];
    elseif ischar(value) || iscell(value)
      opts.(table{row, 1}) = value;
    else
      opts.(table{row, 1}) = double(value);   % complex Messages stay complex
    end
  end
end

function problem = check_damping(v)
  problem = '';
  if ~(isnumeric(v) && isreal(v) && isscalar(v) && v >= 0 && v < 1)
    problem = 'a real number in [0, 1)';
  end
end

function problem = check_precision(v)
  problem = '';
  if ~(ischar(v) && isrow(v) && any(strcmpi(v, {'double', 'single'})))
    problem = '''double'' or ''single''';
  end
end

function problem = check_schedule(v)
  problem = '';
  if ~(ischar(v) && isrow(v) && any(strcmpi(v, {'parallel', 'sequential', 'residual'})))
    problem = '''parallel'', ''sequential'' or ''residual''';
  end
end

function problem = check_flag(v)
  problem = '';
  if ~((islogical(v) || isnumeric(v) && isreal(v)) && isscalar(v) && (v == 0 || v == 1))
    problem = 'true or false';
  end
end

% The shape is checked by the front door, which knows m and nStates.
function problem = check_messages(v)
  problem = '';
  if ~(isnumeric(v) && ndims(v) == 2 && ~issparse(v))
    problem = 'a full numeric 2m x nStates matrix (R.messages of an earlier run) or []';
  end
end

% A count that is also a switch: true means 1, false 0.
function problem = check_level(v)
  problem = '';
  if islogical(v)
    v = double(v);
  end
  if ~isempty(check_count(v))
    problem = 'a whole number >= 0 (or true, false)';
  end
end

% ' (did you mean ''Name''?)' for the option nearest to a misspelt name: at
% most two letters inserted, dropped or changed (any case), a part of an
% option's name or one that holds it, or a name that begins as an option does
% and ends otherwise ('Verbosity'); '' when none is that near.
function text = suggestion(name, names)
  text = '';
  best = Inf;
  for i = 1:numel(names)
    a = lower(name);
    b = lower(names{i});
    d = edit_distance(a, b);
    n = min(numel(a), numel(b));
    common = find([a(1:n) ~= b(1:n), true], 1) - 1;     % letters the two begin with alike
    if numel(a) >= 3 && (~isempty(strfind(b, a)) || ~isempty(strfind(a, b)) || common >= max(4, n - 1))
      d = min(d, 1);
    end
    if d <= 2 && d < best && d < numel(b)
      best = d;
      text = sprintf(' (did you mean ''%s''?)', names{i});
    end
  end
end

% Letters inserted, dropped or changed to turn a into b (Levenshtein).
function d = edit_distance(a, b)
  row = 0:numel(b);
  for i = 1:numel(a)
    prev = row;
    row(1) = i;
    for j = 1:numel(b)
      row(j + 1) = min([prev(j + 1) + 1, row(j) + 1, prev(j) + (a(i) ~= b(j))]);
    end
  end
  d = row(end);
end

function problem = check_method(v)
  problem = '';
  if ~(ischar(v) && any(strcmpi(v, {'trws', 'bp', 'icm'})))
    problem = '''trws'', ''bp'' or ''icm''';
  end
end

function problem = check_labels(v)
  problem = '';
  if ~(isempty(v) || isnumeric(v) && isreal(v) && isvector(v) && all(v(:) >= 1 & v(:) == fix(v(:))))
    problem = 'a vector of state numbers (1 ... nStates), one per node, or []';
  end
end

% The form's parameters are checked by the front door, which knows m.
function problem = check_pairwise(v)
  problem = check_form(v, {'auto', 'general'});
end

function problem = check_psiform(v)
  problem = check_form(v, {'table', 'auto'});
end

% One of the words, or a declared form {'potts', w}, {'trunclinear', w, t},
% {'truncquad', w, t} with numeric parameters.
function problem = check_form(v, words)
  problem = '';
  forms = {'potts', 2; 'trunclinear', 3; 'truncquad', 3};
  if ischar(v) && isrow(v) && any(strcmpi(v, words))
    return;
  end
  if iscell(v) && ~isempty(v) && ischar(v{1})
    row = find(strcmpi(v{1}, forms(:, 1)));
    if ~isempty(row) && numel(v) == forms{row, 2} && all(cellfun(@(x) isnumeric(x) && isreal(x), v(2:end)))
      return;
    end
  end
  problem = sprintf('''%s'', ''%s'', {''potts'', w}, {''trunclinear'', w, t} or {''truncquad'', w, t}', words{:});
end

function problem = check_count(v)
  problem = '';
  if ~(isnumeric(v) && isreal(v) && isscalar(v) && v >= 0 && v == fix(v) && v < 2^31)
    problem = 'a whole number >= 0';
  end
end

function problem = check_tolerance(v)
  problem = '';
  if ~(isnumeric(v) && isreal(v) && isscalar(v) && v >= 0 && isfinite(v))
    problem = 'a real number >= 0';
  end
end

function text = describe_class(v)
  text = sprintf('%s %s', strjoin(arrayfun(@num2str, size(v), 'UniformOutput', false), 'x'), class(v));
end

function text = describe(v)
  if ischar(v)
    text = v;
  else
    text = class(v);
  end
end

%!test
%! opts = starmrf_options('starmrf_meanfield');
%! assert(opts, struct('MaxIter', 100, 'OptTol', 1e-6, 'History', false));
%! opts = starmrf_options('starmrf_bp', 'maximize', 1, 'DAMPING', 0.5, 'Messages', ones(4, 2));
%! assert(islogical(opts.Maximize) && opts.Maximize && opts.Damping == 0.5 && isequal(opts.Messages, ones(4, 2)));
%! assert(opts.Threads == 0 && opts.Verbose == 0 && strcmp(opts.Schedule, 'parallel'));
%! opts = starmrf_options('starmrf_bp', 'schedule', 'Residual');
%! assert(opts.Schedule, 'residual');
%! opts = starmrf_options('starmrf_bp', 'optTOL', 0.5, 'maxiter', int32(7), 'OptTol', 0);
%! assert(opts.MaxIter, 7);
%! assert(isa(opts.MaxIter, 'double') && opts.OptTol == 0);

%!test
%! % Switches as users write them: true and false beside 1 and 0.
%! for v = {true, 1, int8(1)}
%!   opts = starmrf_options('starmrf_bp', 'Verbose', v{1}, 'Maximize', v{1});
%!   assert(opts.Verbose, 1);
%!   assert(opts.Maximize, true);
%! end
%! opts = starmrf_options('starmrf_bp', 'verbose', false, 'MAXIMIZE', 0);
%! assert(isequal(opts.Verbose, 0) && isa(opts.Verbose, 'double') && isequal(opts.Maximize, false) && islogical(opts.Maximize));

%!test
%! % A misspelt name: the nearest option is named, or none when none is near.
%! cases = {'Damp', 'Damping'; 'MaxIters', 'MaxIter'; 'maxiterations', 'MaxIter'; 'Tol', 'OptTol';
%!          'optol', 'OptTol'; 'Verbosity', 'Verbose'; 'Thread', 'Threads'; 'Maximise', 'Maximize';
%!          'Mesages', 'Messages'};
%! for i = 1:rows(cases)
%!   try
%!     starmrf_options('starmrf_bp', cases{i, 1}, 1);
%!     error('accepted %s', cases{i, 1});
%!   catch err
%!     assert(!isempty(strfind(err.message, sprintf('unknown option ''%s'' (did you mean ''%s''?)', cases{i, :}))), ...
%!            err.message);
%!   end
%! end
%! for bad = {'Zzz', 'x', 'Colour'}
%!   try
%!     starmrf_options('starmrf_bp', bad{1}, 1);
%!   catch err
%!     assert(isempty(strfind(err.message, 'did you mean')), err.message);
%!   end
%! end

%!error <unknown option 'Verbose' \(starmrf_bp, starmrf_map take it, starmrf_meanfield does not\) \(options: MaxIter, OptTol, History\)> starmrf_options('starmrf_meanfield', 'Verbose', 1)
%!error <unknown option 'Damp' \(did you mean 'Damping'\?\) \(options: MaxIter, OptTol, Damping, Maximize, Messages, Threads, Verbose, Schedule, Pairwise, PsiForm, Precision\)> starmrf_options('starmrf_bp', 'Damp', 1)
%!error <PsiForm must be 'table', 'auto', {'potts', w}> starmrf_options('starmrf_bp', 'PsiForm', 'general')
%!error <PsiForm must be 'table', 'auto'> starmrf_options('starmrf_bp', 'PsiForm', {'potts', 1, 2})
%!error <Damping must be a real number in \[0, 1\)> starmrf_options('starmrf_bp', 'Damping', 1)
%!error <Damping must be a real number in \[0, 1\)> starmrf_options('starmrf_bp', 'Damping', -0.1)
%!error <Damping must be a real number in \[0, 1\)> starmrf_options('starmrf_bp', 'Damping', NaN)
%!error <Maximize must be true or false> starmrf_options('starmrf_bp', 'Maximize', 2)
%!error <Messages must be a full numeric> starmrf_options('starmrf_bp', 'Messages', 'abc')
%!error <Threads must be a whole number> starmrf_options('starmrf_bp', 'Threads', -1)
%!error <Verbose must be a whole number .= 0 \(or true, false\)> starmrf_options('starmrf_bp', 'Verbose', 0.5)
%!error <Verbose must be a whole number> starmrf_options('starmrf_bp', 'Verbose', [true true])
%!error <Schedule must be 'parallel', 'sequential' or 'residual'> starmrf_options('starmrf_bp', 'Schedule', 'serial')
%!error <Precision must be 'double' or 'single'> starmrf_options('starmrf_bp', 'Precision', 'half')
%!error <Schedule must be 'parallel'> starmrf_options('starmrf_bp', 'Schedule', 1)
%!error <option names are text, not 1x1 double> starmrf_options('starmrf_bp', 'MaxIter', 1, 2, 3)
%!error <MaxIter must be a whole number> starmrf_options('starmrf_bp', 'MaxIter', 2.5)
%!error <MaxIter must be a whole number> starmrf_options('starmrf_bp', 'MaxIter', Inf)
%!error <OptTol must be a real number> starmrf_options('starmrf_bp', 'OptTol', -1)
%!error <OptTol must be a real number> starmrf_options('starmrf_bp', 'OptTol', [1 2])
