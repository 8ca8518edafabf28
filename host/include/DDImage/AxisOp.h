// Transform operators: an axis with its matrix (local to world) and that matrix's inverse.
#pragma once

#include "DDImage/Matrix4.h"
#include "DDImage/Op.h"

namespace DD {
namespace Image {

class AxisOp : public Op {
public:
    explicit AxisOp(Node* node) : Op(node) {}
    const char* Class() const override { return "Axis"; }
    const char* node_help() const override { return "A transformation in 3D"; }
    int minimum_inputs() const override { return 0; }
    int maximum_inputs() const override { return 0; }

    const Matrix4& matrix() const { return matrix_; }  // the transformation (local to world)
    const Matrix4& imatrix() { return imatrix_; }      // its inverse
    // Host side: sets the transformation and its inverse.
    void setMatrix(const Matrix4& m);

private:
    Matrix4 matrix_;
    Matrix4 imatrix_;
};

}  // namespace Image
}  // namespace DD
