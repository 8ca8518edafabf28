// A colour ramp: red grows to the right, green to the top, blue pulses with time.
// Try: shaderwick render --shader examples/gradient.glsl --format 640x360 --output gradient.png
#version 120
uniform vec2 iResolutionSelf;

void main() {
    // iResolutionSelf is the output's own size; gl_FragCoord counts pixels from the bottom left.
    vec2 uv = gl_FragCoord.xy / iResolutionSelf;
    gl_FragColor = vec4(uv.x, uv.y, 0.5 + 0.5 * sin(iTime), 1.0);
}
