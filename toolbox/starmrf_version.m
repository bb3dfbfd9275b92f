function v = starmrf_version()
%STARMRF_VERSION  The version of starmrf, as text: '0.2.0'.
%
%  v = starmrf_version()
%
%  The same version as the package (pkg list starmrf), NEWS and
%  CITATION.cff. Compare versions with compare_versions in Octave:
%      compare_versions(starmrf_version(), '0.2.0', '>=')
%
%  See also starmrf.

  v = '0.2.0';
end

%!assert (ischar (starmrf_version ()) && ! isempty (regexp (starmrf_version (), '^\d+\.\d+\.\d+$', 'once')))
