function [ok, msg] = call_module(name, args, nout)
  % Calls module name with nout named results; ok is false when the call
  % ended in an error, msg its message.  The module's own messages come
  % prefixed with its name; the prefix and a trailing line end are dropped.
  ok = true;
  msg = '';
  try
    if nout == 0
      feval(name, args{:});
    else
      % Named results, so that one the module left unset is an error.
      lhs = strjoin(arrayfun(@(k) sprintf('o%d', k), 1:nout, 'UniformOutput', false), ',');
      eval(sprintf('[%s] = feval(name, args{:});', lhs));
    end
  catch err
    ok = false;
    msg = strtrim(regexprep(err.message, ['^' name ': '], ''));
  end
end
