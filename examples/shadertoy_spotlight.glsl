// A spotlight: it circles slowly, and sits where the mouse button went down while it is held.
// Written for Shadertoy: paste it as it is, the node builds it with the Shadertoy profile.

void mainImage( out vec4 fragColor, in vec2 fragCoord )
{
    vec2 uv = (fragCoord - 0.5 * iResolution.xy) / iResolution.y;
    uv.x *= iResolution.z; // pixel aspect ratio

    vec2 centre = 0.3 * vec2(cos(iTime), sin(iTime));
    if (iMouse.z > 0.0)
        centre = (iMouse.zw - 0.5 * iResolution.xy) / iResolution.y;

    float d = length(uv - centre);
    vec3 col = mix(vec3(0.05, 0.05, 0.1), vec3(1.0, 0.9, 0.6), smoothstep(0.25, 0.0, d));
    fragColor = vec4(col, 1.0);
}
