// GLSL Sandbox style: main with time, resolution and mouse declared by the text itself.
// mouse is the "mouseposition" control as given; here it is read as 0..1 like the Sandbox's.
// Try: shaderwick render --shader examples/sandbox_rings.glsl --set mouseposition=0.3,0.6 --output rings.png
#ifdef GL_ES
precision mediump float;
#endif

uniform float time;
uniform vec2 mouse;
uniform vec2 resolution;

void main(void) {
    vec2 p = gl_FragCoord.xy / resolution;
    float d = distance(p, mouse);
    float rings = 0.5 + 0.5 * cos(d * 60.0 - time * 4.0);
    gl_FragColor = vec4(rings * vec3(0.2, 0.6, 1.0) + vec3(0.3 * (1.0 - d)), 1.0);
}
