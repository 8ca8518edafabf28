// The camera values handed to the shader: a plain block of floats filled from the camera on input 4.
#pragma once

struct CameraParams {
    float filmBack[2];
    float nearPlane;
    float farPlane;
    float focalPoint;
    float fStop;
    float winTranslate[2];
    float winScale[2];
    float winRoll;
    float focalLength;
    float position[3];
    float matrix[16];  // column-major, translation in elements 12, 13, 14
    float matrixInv[16];
    float projection[16];
    float projectionMode;
    float projectionIsLinear;
};

// Values before the first capture: every float 0, the three matrices the identity.
CameraParams defaultCameraParams();
