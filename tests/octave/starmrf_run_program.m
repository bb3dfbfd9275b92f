function [run, mpi, bin] = starmrf_run_program()
  % The command line of the build's starmrf-run, the mpirun prefix for it
  % ('' when Open MPI is missing) and the folder of the build's programs;
  % ends the Octave run with exit code 77 (skipped) when the program is not
  % built.
  bin = fullfile(fileparts(fileparts(which('starmrf_bp_mex'))), 'bin');
  if exist('starmrf_bp_mex') != 3 || !exist(fullfile(bin, 'starmrf-run'), 'file')
    stack = dbstack();
    printf('%s: SKIPPED: starmrf-run is not built\n', stack(min(2, numel(stack))).name);
    exit(77);
  end
  run = ['"' fullfile(bin, 'starmrf-run') '"'];
  mpi = '';
  [status, ~] = system('command -v mpirun >/dev/null');
  if status == 0
    [~, uid] = system('id -u');
    mpi = 'mpirun --oversubscribe';
    if str2double(uid) == 0
      mpi = [mpi ' --allow-run-as-root'];
    end
  end
end
