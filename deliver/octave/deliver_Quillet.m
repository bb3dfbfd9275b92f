function [passed, failed] = deliver_Quillet(~)
  % Quillet's expansion of x = [2; 3] and an input count refused.
  passed = 0; failed = 0; name = 'Quillet';
  [passed, failed] = deliver_check(passed, failed, name, exist('Quillet') == 3, ...
                                   ['loaded as a MEX file: ' which('Quillet')]);
  text = evalc('y = Quillet([2; 3]);');
  [passed, failed] = deliver_check(passed, failed, name, isequal(y, [1; 2; 3; 4; 6; 9]), ...
                                   '[1; 2; 3; 4; 6; 9]', mat2str(y));
  [passed, failed] = deliver_check(passed, failed, name, isempty(text), 'prints nothing', ['"' text '"']);
  refused = false;
  try
    Quillet([2; 3], [2; 3]);
  catch
    refused = true;
  end
  [passed, failed] = deliver_check(passed, failed, name, refused, 'two inputs refused');
end
