function refuses(f, text)
  % Calls f and checks that it ends in an error whose message contains text.
  try
    f();
  catch err
    assert(!isempty(strfind(err.message, text)), 'message "%s" lacks "%s"', err.message, text);
    return;
  end
  error('no error; expected one containing "%s"', text);
end
