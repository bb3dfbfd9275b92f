function save_model(file, version, bin, NodePot, psi, edges)
  % A model file as starmrf-run reads it: saved by Octave as -v7, or in the
  % -v7.3 (HDF5) form, which Octave cannot save, copied from that by matio.
  save('-v7', file, 'NodePot', 'psi', 'edges');
  if strcmp(version, '-v7.3')
    assert(system(sprintf('"%s" "%s" "%s.73"', fullfile(bin, 'mat73_copy'), file, file)) == 0);
    movefile([file '.73'], file);
  end
end
