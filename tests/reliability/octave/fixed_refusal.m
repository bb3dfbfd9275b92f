function msg = fixed_refusal(mod, args)
  % The message of the first fixed validation rule that these inputs break,
  % in the modules' order: input count, potentials text / sparse / of the
  % wrong complexity (EdgePot, then NodePot), EdgePot not three-dimensional,
  % NodePot not two-dimensional, star lists not int32.  Empty when all hold
  % (or the module has no fixed rules).
  msg = '';
  if numel(args) ~= numel(mod.inputs)
    if ~strcmp(mod.count, '-')
      msg = mod.count;
    end
    return;
  end
  if any(strcmp(mod.potentials, {'none', 'front'}))
    return;
  end
  complexPotentials = strcmp(mod.potentials, 'complex');
  for p = args(1:2)
    if ischar(p{1}) || issparse(p{1}) || iscomplex(p{1}) ~= complexPotentials
      msg = mod.potential;
      return;
    end
  end
  if ndims(args{1}) ~= 3
    msg = 'Edge evidence must be a three dimensional array';
  elseif ndims(args{2}) ~= 2
    msg = 'local evidence must be a two dimensional array';
  elseif ~isa(args{strcmp(mod.inputs, 'starV')}, 'int32') || ~isa(args{strcmp(mod.inputs, 'starE')}, 'int32')
    msg = 'edge numberings must be int32';
  end
end
