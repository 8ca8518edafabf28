// Shadertoy style: a mainImage entry point (the node appends the main that calls it), iTime, iResolution and
// iChannel0. Nothing is declared: auto-cleaning adds the declarations. An image on input 0 shows through.
// Try: shaderwick render --shader examples/plasma.glsl --frames 1-48 --format 480x270 --output plasma.####.png

void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    // iResolution is input 0's size; with nothing on input 0 that is the project format, the output's size.
    vec2 uv = fragCoord / iResolution;
    float t = iTime;
    float v = sin(uv.x * 10.0 + t) + sin(uv.y * 8.0 - t * 1.3) + sin((uv.x + uv.y) * 7.0 + t * 0.7);
    vec3 plasma = 0.5 + 0.5 * cos(v + vec3(0.0, 2.0, 4.0));
    vec4 image = texture2D(iChannel0, uv);
    fragColor = vec4(mix(plasma, image.rgb, 0.5 * image.a), 1.0);
}
