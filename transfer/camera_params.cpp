// Camera values before the first capture.
#include "transfer/camera_params.h"

CameraParams defaultCameraParams() {
    CameraParams params{};
    for (int i = 0; i < 4; ++i) {
        params.matrix[i * 5] = 1.0f;
        params.matrixInv[i * 5] = 1.0f;
        params.projection[i * 5] = 1.0f;
    }
    return params;
}
