function failures = run_bad_inputs(name, which)
  % Runs cases of the bad-input matrix of module name (all when which is
  % omitted) and prints one PASS or FAIL line per case; returns the failures.
  % After every case the module must still serve a valid call.
  mods = reliability_modules();
  mod = mods(strcmp({mods.name}, name));
  cases = bad_input_cases(mod);
  if nargin < 2
    which = 1:numel(cases);
  end
  valid = cases(strcmp({cases.name}, '1 results requested')).args;
  failures = 0;
  for i = which
    c = cases(i);
    fixed = fixed_refusal(mod, c.args);
    kind = c.kind;
    text = c.text;
    if ~isempty(fixed)
      kind = 'fixed';
      text = fixed;
    end
    [ok, msg] = call_module(name, c.args, c.nout);
    switch kind
      case 'ok'
        good = ok;
      case 'any'
        good = ok || ~isempty(msg);
      case 'error'
        good = ~ok;
      case 'fixed'
        good = ~ok && strcmp(msg, text);
      case 'refuse'
        good = ~ok && ~isempty(regexpi(msg, text, 'once'));
    end
    [alive, why] = call_module(name, valid, 1);
    if ~alive
      good = false;
      msg = [msg ' / then a valid call failed: ' why];
    end
    if ok
      outcome = 'returned';
    else
      outcome = ['error "' msg '"'];
    end
    verdict = {'FAIL', 'PASS'}{good + 1};
    printf('%s %s #%d %s: %s (expected %s %s)\n', verdict, name, i, c.name, outcome, kind, text);
    failures += ~good;
  end
end
