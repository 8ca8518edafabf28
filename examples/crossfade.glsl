// Two inputs under their other names: Texture0 and Texture1 with their sizes Resolution0 and Resolution1.
// The mix follows the frame: input 0 at frame 1, input 1 from frame 25 on (at 24 frames per second).
// Try: shaderwick render --shader examples/crossfade.glsl --input 0=a.exr --input 1=b.exr --frames 1-25 --output fade.####.png
#version 120
uniform vec2 iResolutionSelf;

void main() {
    vec2 uv = gl_FragCoord.xy / iResolutionSelf;
    float amount = clamp((Frame - 1.0) / 24.0, 0.0, 1.0);
    gl_FragColor = mix(texture2D(Texture0, uv), texture2D(Texture1, uv), amount);
}
