// Stripes across the image, with three of the shader's own uniforms as controls: a width with a slider
// range, a count and a colour. The comment after each declaration gives the control's label, tooltip and range.
// Try: shaderwick render --shader examples/stripes.glsl --list-controls
//      shaderwick render --shader examples/stripes.glsl --set count=12 --set tint=0.2,0.6,1 --output stripes.png
#version 120
uniform vec2 iResolutionSelf;
uniform float width = 0.5; // Stripe width (share of each stripe that is coloured), min=0, max=1
uniform int count = 8; // Stripes (how many across the image), min=1, max=64
uniform vec3 tint = vec3(1.0, 0.5, 0.125); // Tint, color

void main() {
    float x = gl_FragCoord.x / iResolutionSelf.x;
    float inside = step(fract(x * float(count)), width);
    gl_FragColor = vec4(mix(vec3(0.0), tint, inside), 1.0);
}
