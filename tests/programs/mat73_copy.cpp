// mat73_copy IN OUT: every variable of the .mat file IN written to OUT in the
// -v7.3 (HDF5) form, through matio.  Octave saves -v7 but not -v7.3; the
// tests make their -v7.3 models with this.
#include <matio.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mat73_copy IN OUT\n");
        return 2;
    }
    mat_t* in = Mat_Open(argv[1], MAT_ACC_RDONLY);
    mat_t* out = in ? Mat_CreateVer(argv[2], nullptr, MAT_FT_MAT73) : nullptr;
    if (!in || !out) {
        std::fprintf(stderr, "mat73_copy: cannot open %s or create %s\n", argv[1], argv[2]);
        return 1;
    }
    int status = 0;
    while (matvar_t* info = Mat_VarReadNextInfo(in)) {
        matvar_t* v = Mat_VarRead(in, info->name);
        if (!v || Mat_VarWrite(out, v, MAT_COMPRESSION_NONE) != 0) status = 1;
        Mat_VarFree(v);
        Mat_VarFree(info);
    }
    Mat_Close(in);
    Mat_Close(out);
    return status;
}
