// Ripples running out from the middle of the image on iChannel0; the corners stay as they are.
// Written for Shadertoy: paste it as it is, the node builds it with the Shadertoy profile.

void mainImage( out vec4 fragColor, in vec2 fragCoord )
{
    vec2 uv = fragCoord / iResolution.xy;
    vec2 p = uv - 0.5;
    float r = length(p);
    float wave = 0.03 * sin(60.0 * r - 6.0 * iTime) * smoothstep(0.5, 0.1, r);
    vec3 col = texture(iChannel0, uv + wave * p / max(r, 1e-4)).rgb;
    fragColor = vec4(col, 1.0);
}
