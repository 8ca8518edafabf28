// Several passes: the first draws a white square, each further pass blurs the pass before it, read through
// iFeedback. iIteration counts the passes already drawn (0 in the first); iIterationCount is "numiterations".
// Try: shaderwick render --shader examples/feedback_blur.glsl --set numiterations=16 --format 256x256 --output blur.png
#version 120
uniform vec2 iResolutionSelf;

void main() {
    vec2 px = 1.0 / iResolutionSelf;
    vec2 uv = gl_FragCoord.xy * px;
    if (iIteration < 0.5) {
        vec2 d = abs(uv - 0.5);
        gl_FragColor = vec4(vec3(step(max(d.x, d.y), 0.15)), 1.0);
    } else {
        vec4 sum = 4.0 * texture2D(iFeedback, uv);
        sum += texture2D(iFeedback, uv + vec2(px.x, 0.0));
        sum += texture2D(iFeedback, uv - vec2(px.x, 0.0));
        sum += texture2D(iFeedback, uv + vec2(0.0, px.y));
        sum += texture2D(iFeedback, uv - vec2(0.0, px.y));
        gl_FragColor = sum / 8.0;
    }
}
