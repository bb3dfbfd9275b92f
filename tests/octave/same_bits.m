function same = same_bits(a, b)
  % Whether two double arrays hold the same numbers bit for bit (real and
  % imaginary parts), of the same size.
  bits = @(x) typecast(double(x(:)), 'uint64');
  same = isequal(size(a), size(b)) && isequal(bits(real(a)), bits(real(b))) && ...
         isequal(bits(imag(a)), bits(imag(b)));
end
