// Processes the image on input 0: a vignette that darkens towards the corners, alpha kept.
// Try: shaderwick render --shader examples/vignette.glsl --input 0=plate.####.exr --use-input0-format --frames 1-24 --output graded.####.exr
#version 120
uniform vec2 iResolutionSelf;

void main() {
    vec2 uv = gl_FragCoord.xy / iResolutionSelf;
    vec4 image = texture2D(iChannel0, uv);
    // 1 in the middle, 0.5 in the corners.
    float r = length(uv - 0.5) / length(vec2(0.5));
    float vignette = 1.0 - 0.5 * r * r;
    gl_FragColor = vec4(image.rgb * vignette, image.a);
}
